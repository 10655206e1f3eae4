// Headless check of the setup page: runs ui/setup.js against ui/index.html in a small DOM
// stand-in and plays the program's side of the command bridge.
// Run: node tests/ui/setup_page_test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";
import { CustomEvent, parseDocument } from "./mini_dom.mjs";

const uiDir = new URL("../../ui/", import.meta.url);
const html = readFileSync(new URL("index.html", uiDir), "utf8");
const css = readFileSync(new URL("setup.css", uiDir), "utf8");
const script = readFileSync(new URL("setup.js", uiDir), "utf8");

const STEPS = ["loading", "setup", "confirm", "offline", "update"];
const MSG_EMPTY = "Bitte geben Sie die Adresse Ihres Cockpits ein.";
const MSG_NO_WINDOW = "Das Programmfenster fehlt.";
const MSG_OFFLINE = "Keine Verbindung zu Ihrem Cockpit. Bitte prüfen Sie die Internetverbindung und versuchen Sie es erneut.";
const MSG_SAVE_FAILED = "Die Einstellung konnte nicht gespeichert werden.";
const MSG_UPDATE = "Für dieses Cockpit brauchen Sie eine neuere Version des Programms.";

// Lets every pending promise callback of the page run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

// How long a user looks at a step before clicking in it.
const LOOK_MS = 1000;

// Loads the page, runs its script as a deferred script would run, and records every command
// call. The page's side is driven through the DOM only.
function openPage() {
    const document = parseDocument(html);
    const window = new EventTarget();
    const calls = [];
    document.addEventListener("solvane:invoke", (event) => {
        calls.push(JSON.parse(event.detail));
    });
    const context = vm.createContext({ document, window, CustomEvent, console, ...document.clock.globals() });
    vm.runInContext(script, context, { filename: "setup.js" });

    const $ = (id) => {
        const el = document.getElementById(id);
        assert.ok(el, `#${id} exists`);
        return el;
    };
    const page = {
        document,
        window,
        clock: document.clock,
        $,
        calls,
        get focused() {
            return document.activeElement === document.body ? "body" : document.activeElement.id;
        },
        visibleSteps() {
            return STEPS.filter((id) => !$(id).hidden);
        },
        lastCall(name) {
            const call = calls.at(-1);
            assert.ok(call, `a command was called (expected ${name})`);
            assert.equal(call.name, name);
            return call;
        },
        async answer(name, ok, value) {
            const call = page.lastCall(name);
            document.dispatchEvent(new CustomEvent("solvane:reply", {
                detail: JSON.stringify({ id: call.id, ok, value }),
            }));
            await settle();
        },
        // A user's click on a button of the step shown, after a look at it.
        userClick(id) {
            document.clock.advance(LOOK_MS);
            $(id).press();
            $(id).click();
        },
        async submitAddress(text) {
            $("address").value = text;
            page.userClick("check");
            await settle();
        },
    };
    return page;
}

function assertStep(page, id) {
    assert.deepEqual(page.visibleSteps(), [id]);
}

async function pageAtSetup() {
    const page = openPage();
    await page.answer("resume", true, { state: "setup" });
    assertStep(page, "setup");
    return page;
}

const BUSINESS = { brand_name: "Bäckerei Sonnenschein", demo: false, logo_url: null, update: null };

async function pageAtConfirm(record = BUSINESS, input = "meinbetrieb") {
    const page = await pageAtSetup();
    await page.submitAddress(input);
    await page.answer("check_address", true, record);
    assertStep(page, "confirm");
    return page;
}

// ---- The document ------------------------------------------------------------------------

test("the document has the head, the card, the five steps and their texts", () => {
    const doc = parseDocument(html);
    assert.equal(doc.doctype.toLowerCase(), "html");
    assert.equal(doc.documentElement.getAttribute("lang"), "de");
    const head = doc.head;
    assert.equal(head.querySelector("meta[charset]").getAttribute("charset").toLowerCase(), "utf-8");
    assert.equal(head.querySelector("meta[name]").getAttribute("content"), "width=device-width, initial-scale=1");
    assert.equal(head.querySelector("title").textContent, "Solvane");
    assert.equal(head.querySelector("link").getAttribute("href"), "setup.css");
    assert.equal(head.querySelector("link").getAttribute("rel"), "stylesheet");
    const scriptTag = head.querySelector("script");
    assert.equal(scriptTag.getAttribute("src"), "setup.js");
    assert.ok(scriptTag.hasAttribute("defer"));

    const [main, ...rest] = doc.body.children;
    assert.equal(rest.length, 0, "the body holds only the card");
    assert.equal(main.tagName, "MAIN");
    assert.equal(main.className, "card");
    const [logo, ...steps] = main.children;
    assert.equal(logo.tagName, "IMG");
    assert.equal(logo.className, "brand");
    assert.deepEqual(["src", "alt", "width", "height"].map((a) => logo.getAttribute(a)),
        ["solvane-logo.png", "Solvane Integration", "360", "120"]);
    assert.deepEqual(steps.map((s) => [s.tagName, s.className, s.id, s.hidden]),
        STEPS.map((id) => ["SECTION", "step", id, id !== "loading"]));

    const text = (selector) => doc.querySelector(selector).textContent.trim();
    const texts = [
        ["#loading", "Ihr Cockpit wird geöffnet …"],
        ["#setup h1", "Willkommen bei Solvane"],
        ["#setup .lead", "Geben Sie einmalig ein, zu welchem Betrieb dieses Programm gehört."],
        ["label", "Adresse Ihres Cockpits"],
        ["#setup .hint", "Den Kurznamen oder den Link aus Ihrer Einladung haben Sie von Solvane erhalten."],
        ["#check", "Weiter"],
        ["#confirm h1", "Ist das Ihr Betrieb?"],
        ["#business-demo", "Testzugang"],
        ["#connect", "Ja, Cockpit öffnen"],
        ["#back", "Andere Adresse"],
        ["#offline h1", "Keine Verbindung"],
        ["#retry", "Erneut versuchen"],
        ["#other", "Anderen Betrieb einrichten"],
        ["#update h1", "Neue Version nötig"],
    ];
    for (const [selector, expected] of texts) assert.equal(text(selector), expected, selector);
    for (const id of ["business-name", "confirm-update", "confirm-error", "offline-message", "update-message", "address-error", "setup-notice"]) {
        assert.equal(text(`#${id}`), "", `#${id} starts empty`);
    }

    assert.equal(doc.getElementById("loading").getAttribute("aria-live"), "polite");
    assert.equal(doc.querySelector(".spinner").getAttribute("aria-hidden"), "true");
    assert.equal(doc.querySelector(".spinner").childNodes.length, 0);

    const form = doc.getElementById("address-form");
    assert.equal(form.tagName, "FORM");
    assert.ok(form.hasAttribute("novalidate"));
    assert.equal(doc.querySelector("label").getAttribute("for"), "address");
    const field = doc.getElementById("address");
    assert.equal(field.form, form);
    assert.equal(field.type, "text");
    assert.deepEqual(
        Object.fromEntries(["name", "autocomplete", "autocapitalize", "spellcheck", "placeholder"].map((a) => [a, field.getAttribute(a)])),
        { name: "address", autocomplete: "off", autocapitalize: "off", spellcheck: "false", placeholder: "z. B. meinbetrieb" });
    assert.equal(doc.getElementById("check").type, "submit");
    assert.equal(doc.getElementById("check").form, form);

    for (const id of ["setup-notice", "address-error", "confirm-update", "confirm-error"]) {
        const el = doc.getElementById(id);
        assert.deepEqual([el.className, el.getAttribute("role"), el.hidden], ["error", "alert", true], id);
    }
    const businessLogo = doc.getElementById("business-logo");
    assert.deepEqual([businessLogo.parentNode.className, businessLogo.getAttribute("alt"), businessLogo.hidden, businessLogo.hasAttribute("src")],
        ["business", "", true, false]);
    assert.equal(doc.getElementById("business-demo").className, "badge");
    assert.deepEqual(doc.querySelectorAll("#confirm .actions button, #offline .actions button").map((b) => [b.id, b.className]),
        [["connect", ""], ["back", "secondary"], ["retry", ""], ["other", "secondary"]]);
    assert.equal(doc.getElementById("update").querySelectorAll("button").length, 0);
});

test("the page has no inline script, style or handler, which the page policy would block", () => {
    const doc = parseDocument(html);
    for (const el of doc.querySelectorAll("script")) {
        assert.ok(el.hasAttribute("src"), "every script is an external file");
        assert.equal(el.textContent.trim(), "", "a script element carries no code");
    }
    assert.equal(doc.querySelectorAll("style").length, 0, "no style element");
    for (const el of doc.descendants()) {
        for (const name of el.attributes.keys()) {
            assert.ok(name !== "style" && !name.startsWith("on"), `<${el.tagName.toLowerCase()} ${name}>`);
        }
    }
    // Steps are switched with the hidden attribute, so it must beat the steps' own display.
    assert.match(css, /\[hidden\]\s*\{\s*display:\s*none\s*!important;?\s*\}/);
});

// ---- Start: the resume command -----------------------------------------------------------

test("first start shows the loading step, then the welcome step with the focus in the field", async () => {
    const page = openPage();
    assertStep(page, "loading");
    assert.deepEqual(page.calls.map((c) => [c.name, c.args]), [["resume", {}]]);
    assert.equal(typeof page.calls[0].id, "number");
    await page.answer("resume", true, { state: "setup" });
    assertStep(page, "setup");
    assert.equal(page.focused, "address");
});

test("resume: each answer leads to its step", async (t) => {
    const cases = [
        { name: "offline", ok: true, value: { state: "offline", message: MSG_OFFLINE }, step: "offline", text: ["offline-message", MSG_OFFLINE], focus: "retry" },
        { name: "failure", ok: false, value: MSG_NO_WINDOW, step: "offline", text: ["offline-message", MSG_NO_WINDOW], focus: "retry" },
        { name: "update", ok: true, value: { state: "update", message: MSG_UPDATE }, step: "update", text: ["update-message", MSG_UPDATE], focus: "body" },
        { name: "opening", ok: true, value: { state: "opening" }, step: "loading", text: null, focus: "body" },
    ];
    for (const c of cases) {
        await t.test(c.name, async () => {
            const page = openPage();
            await page.answer("resume", c.ok, c.value);
            assertStep(page, c.step);
            if (c.text) assert.equal(page.$(c.text[0]).textContent, c.text[1]);
            assert.equal(page.focused, c.focus);
            if (c.step === "offline") {
                for (const id of ["retry", "other"]) {
                    assert.ok(page.$(id).isRendered && !page.$(id).disabled, `${id} is usable`);
                }
            }
            assert.equal(page.calls.length, 1);
        });
    }
});

test("the administrator's preset: its reason above the field, and a fixed business offers no other", async () => {
    const NOTICE = "Die Voreinstellung Ihres Administrators nennt kein nutzbares Cockpit: Das ist keine gültige Adresse.";
    const page = openPage();
    await page.answer("resume", true, { state: "setup", message: NOTICE });
    assertStep(page, "setup");
    assert.equal(page.$("setup-notice").textContent, NOTICE);
    assert.ok(!page.$("setup-notice").hidden);
    const order = [...page.document.descendants()];
    assert.ok(order.indexOf(page.$("setup-notice")) < order.indexOf(page.$("address")), "the notice stands above the field");
    assert.equal(page.focused, "address");

    const fixed = openPage();
    await fixed.answer("resume", true, { state: "offline", message: MSG_OFFLINE, fixed: true });
    assertStep(fixed, "offline");
    assert.ok(fixed.$("other").hidden, "no way to another business");
    assert.equal(fixed.focused, "retry");
    // A plain setup answer brings neither the notice nor a hidden button back wrongly.
    fixed.userClick("retry");
    await settle();
    fixed.clock.advance(1000);
    await fixed.answer("resume", true, { state: "offline", message: MSG_OFFLINE });
    assert.ok(!fixed.$("other").hidden, "the button returns once the business is no longer fixed");
    const plain = openPage();
    await plain.answer("resume", true, { state: "setup" });
    assert.ok(plain.$("setup-notice").hidden);
});

test("offline step: retry asks again, the other button leads to the address", async () => {
    const page = openPage();
    await page.answer("resume", false, MSG_NO_WINDOW);
    page.userClick("retry");
    await settle();
    assertStep(page, "loading");
    assert.deepEqual(page.calls.map((c) => c.name), ["resume", "resume"]);
    assert.notEqual(page.calls[1].id, page.calls[0].id);
    // A quick answer waits until the loading step has been up for half a second.
    await page.answer("resume", true, { state: "offline", message: MSG_OFFLINE });
    assertStep(page, "loading");
    page.clock.advance(499);
    await settle();
    assertStep(page, "loading");
    page.clock.advance(1);
    await settle();
    assertStep(page, "offline");
    assert.equal(page.$("offline-message").textContent, MSG_OFFLINE);

    // A slow answer shows at once.
    page.userClick("retry");
    await settle();
    page.clock.advance(2000);
    await settle();
    assertStep(page, "loading");
    await page.answer("resume", false, MSG_NO_WINDOW);
    assertStep(page, "offline");
    assert.equal(page.$("offline-message").textContent, MSG_NO_WINDOW);

    page.userClick("other");
    await settle();
    assertStep(page, "setup");
    assert.equal(page.focused, "address");
    assert.equal(page.calls.length, 3, "no command for the other button");
});

test("offline step: the program's retry asks quietly, only while the step is shown and idle", async () => {
    const retry = (page) => page.document.dispatchEvent(new CustomEvent("solvane:erneut"));
    const page = openPage();
    retry(page);
    await settle();
    assert.equal(page.calls.length, 1, "not on the loading step");
    await page.answer("resume", true, { state: "offline", message: MSG_OFFLINE });
    assertStep(page, "offline");

    retry(page);
    retry(page);  // a second one while the first is under way adds nothing
    await settle();
    assert.deepEqual(page.calls.slice(1), [{ id: page.calls[1].id, name: "resume", args: { automatisch: true } }]);
    assertStep(page, "offline");  // no loading step while it asks
    await page.answer("resume", true, { state: "offline", message: MSG_NO_WINDOW });
    assertStep(page, "offline");
    assert.equal(page.$("offline-message").textContent, MSG_NO_WINDOW);

    retry(page);
    await settle();
    await page.answer("resume", true, { state: "opening" });
    assertStep(page, "loading");

    // After the user went on to the address, a retry changes nothing.
    const other = openPage();
    await other.answer("resume", true, { state: "offline", message: MSG_OFFLINE });
    other.userClick("other");
    await settle();
    retry(other);
    await settle();
    assert.equal(other.calls.length, 1);
    assertStep(other, "setup");
});

test("bridge: a reply is matched by its id, stray or garbled replies are ignored", async () => {
    const page = openPage();
    const { id } = page.lastCall("resume");
    const send = (detail) => page.document.dispatchEvent(new CustomEvent("solvane:reply", { detail }));
    send(JSON.stringify({ id: id + 1, ok: true, value: { state: "setup" } }));
    send("not json");
    send(JSON.stringify(null));
    send(JSON.stringify({ id: String(id), ok: true, value: { state: "setup" } }));
    await settle();
    assertStep(page, "loading");
    send(JSON.stringify({ id, ok: true, value: { state: "setup" } }));
    await settle();
    assertStep(page, "setup");
    // A second reply with the same id changes nothing any more.
    send(JSON.stringify({ id, ok: false, value: MSG_NO_WINDOW }));
    await settle();
    assertStep(page, "setup");
});

// ---- Setup step: check_address -----------------------------------------------------------

test("an empty submission shows the refusal under the field and the button reads Weiter again", async () => {
    const page = await pageAtSetup();
    await page.submitAddress("");
    assert.deepEqual(page.lastCall("check_address").args, { input: "" });
    assert.deepEqual([page.$("check").disabled, page.$("check").textContent], [true, "Wird geprüft …"]);
    await page.answer("check_address", false, MSG_EMPTY);
    assertStep(page, "setup");
    assert.deepEqual([page.$("address-error").hidden, page.$("address-error").textContent], [false, MSG_EMPTY]);
    assert.deepEqual([page.$("check").disabled, page.$("check").textContent], [false, "Weiter"]);
    assert.equal(page.focused, "address");
    assert.equal(page.document.nativeSubmissions, 0, "the form never submits itself");

    // Enter in the field submits again; the old message goes while the check runs.
    page.$("address").value = "meinbetrieb";
    page.$("address-form").requestSubmit();
    await settle();
    assert.equal(page.$("address-error").hidden, true);
    assert.equal(page.$("address-error").textContent, "");
    assert.deepEqual(page.lastCall("check_address").args, { input: "meinbetrieb" });
    assert.equal(page.document.nativeSubmissions, 0);
});

test("the input goes out untrimmed, and connect uses the field's text when the check finished", async () => {
    const page = await pageAtSetup();
    await page.submitAddress("  meinbetrieb ");
    assert.deepEqual(page.lastCall("check_address").args, { input: "  meinbetrieb " });
    page.$("address").value = "https://meinbetrieb.solvane.de/";  // edited while the check ran
    await page.answer("check_address", true, BUSINESS);
    page.userClick("connect");
    await settle();
    assert.deepEqual(page.lastCall("connect").args, { input: "https://meinbetrieb.solvane.de/" });
});

// ---- Confirm step --------------------------------------------------------------------------

test("the confirm step shows the business as the record describes it", async (t) => {
    const markup = `<img src=x onerror="alert(1)"> Müller & Söhne <b>“GmbH”</b>`;
    const cases = [
        { name: "plain", record: BUSINESS, badge: false, update: null, connectEnabled: true, focus: "connect" },
        { name: "demo without logo", record: { ...BUSINESS, demo: true }, badge: true, update: null, connectEnabled: true, focus: "connect" },
        { name: "newer program needed", record: { ...BUSINESS, update: MSG_UPDATE }, badge: false, update: MSG_UPDATE, connectEnabled: false, focus: "back" },
        { name: "markup in the name", record: { ...BUSINESS, brand_name: markup }, badge: false, update: null, connectEnabled: true, focus: "connect" },
    ];
    for (const c of cases) {
        await t.test(c.name, async () => {
            const page = await pageAtConfirm(c.record);
            const name = page.$("business-name");
            assert.equal(name.textContent, c.record.brand_name);
            assert.equal(name.children.length, 0, "the name is text, not markup");
            assert.equal(page.$("business-demo").hidden, !c.badge);
            assert.equal(page.$("business-demo").textContent, "Testzugang");
            assert.equal(page.$("business-logo").hidden, true, "no logo without logo_url");
            assert.equal(page.$("business-logo").hasAttribute("src"), false);
            assert.equal(page.$("confirm-update").hidden, c.update === null);
            assert.equal(page.$("confirm-update").textContent, c.update ?? "");
            assert.equal(page.$("confirm-error").hidden, true);
            assert.equal(page.$("connect").disabled, !c.connectEnabled);
            assert.equal(page.$("connect").textContent, "Ja, Cockpit öffnen");
            assert.equal(page.focused, c.focus);
        });
    }
});

test("a business logo appears once it has loaded and stays hidden when it fails", async () => {
    const url = "https://meinbetrieb.solvane.de/logo.png";
    for (const [outcome, visible] of [["load", true], ["error", false]]) {
        const page = await pageAtConfirm({ ...BUSINESS, logo_url: url });
        const logo = page.$("business-logo");
        assert.equal(logo.getAttribute("src"), url);
        assert.equal(logo.hidden, true, "hidden until it has loaded");
        logo.dispatchEvent(new Event(outcome));
        assert.equal(logo.hidden, !visible, outcome);
    }
});

test("Andere Adresse keeps the field's text, and the next business replaces the last one", async () => {
    const first = { brand_name: "Erster Betrieb", demo: true, logo_url: "https://erster.solvane.de/logo.png", update: null };
    const page = await pageAtConfirm(first, "erster");
    page.$("business-logo").dispatchEvent(new Event("load"));
    page.userClick("connect");
    await settle();
    await page.answer("connect", false, MSG_SAVE_FAILED);

    page.userClick("back");
    await settle();
    assertStep(page, "setup");
    assert.equal(page.$("address").value, "erster");
    assert.equal(page.focused, "address");

    await page.submitAddress("zweiter");
    await page.answer("check_address", true, { ...BUSINESS, brand_name: "Zweiter Betrieb" });
    assertStep(page, "confirm");
    assert.equal(page.$("business-name").textContent, "Zweiter Betrieb");
    assert.equal(page.$("business-demo").hidden, true);
    assert.deepEqual([page.$("business-logo").hidden, page.$("business-logo").hasAttribute("src")], [true, false]);
    assert.deepEqual([page.$("confirm-error").hidden, page.$("confirm-error").textContent], [true, ""]);
    assert.equal(page.$("connect").disabled, false);
});

// ---- Confirm step: connect -----------------------------------------------------------------

test("connect success shows the loading step and keeps the button busy", async () => {
    const page = await pageAtConfirm();
    page.userClick("connect");
    await settle();
    assert.deepEqual(page.lastCall("connect").args, { input: "meinbetrieb" });
    assert.deepEqual([page.$("connect").disabled, page.$("connect").textContent], [true, "Wird geöffnet …"]);
    await page.answer("connect", true, null);
    assertStep(page, "loading");
    assert.deepEqual([page.$("connect").disabled, page.$("connect").textContent], [true, "Wird geöffnet …"]);
});

test("connect failure shows the message and restores the button; a new try clears it", async () => {
    const page = await pageAtConfirm();
    page.userClick("connect");
    await settle();
    await page.answer("connect", false, MSG_SAVE_FAILED);
    assertStep(page, "confirm");
    assert.deepEqual([page.$("confirm-error").hidden, page.$("confirm-error").textContent], [false, MSG_SAVE_FAILED]);
    assert.deepEqual([page.$("connect").disabled, page.$("connect").textContent], [false, "Ja, Cockpit öffnen"]);

    page.userClick("connect");
    await settle();
    assert.equal(page.$("confirm-error").hidden, true);
    assert.equal(page.calls.filter((c) => c.name === "connect").length, 2);
});

// ---- Deliberate acts only ------------------------------------------------------------------

test("a confirmation needs a deliberate act: hasty, early-pressed and repeated ones do not count", async (t) => {
    const cases = [
        {
            name: "the second click of a double click on Weiter",
            act: (page) => { page.clock.advance(150); page.$("connect").press(); page.$("connect").click({ detail: 2 }); },
            counts: false,
        },
        {
            name: "a press that began before the step appeared",
            act: (page) => { page.clock.advance(LOOK_MS); page.$("connect").click(); },
            counts: false,
        },
        {
            name: "Enter at once on the focused button",
            act: (page) => { page.clock.advance(100); page.$("connect").keyDown("Enter"); },
            counts: false,
        },
        {
            name: "a held Enter",
            act: (page) => { page.clock.advance(LOOK_MS); page.$("connect").keyDown("Enter", { repeat: true }); },
            counts: false,
        },
        {
            name: "a click after a look",
            act: (page) => page.userClick("connect"),
            counts: true,
        },
        {
            name: "Enter after a look",
            act: (page) => { page.clock.advance(LOOK_MS); page.$("connect").keyDown("Enter"); },
            counts: true,
        },
    ];
    for (const c of cases) {
        await t.test(c.name, async () => {
            const page = await pageAtSetup();
            await page.submitAddress("mb");
            page.clock.advance(40);  // the check takes a moment
            await page.answer("check_address", true, BUSINESS);
            assertStep(page, "confirm");
            assert.equal(page.focused, "connect");
            c.act(page);
            await settle();
            const connects = page.calls.filter((call) => call.name === "connect");
            assert.equal(connects.length, c.counts ? 1 : 0);
            if (!c.counts) {
                assertStep(page, "confirm");
                assert.deepEqual([page.$("connect").disabled, page.$("connect").textContent], [false, "Ja, Cockpit öffnen"]);
            }
        });
    }
});

test("a held Enter in the field checks once and never confirms", async () => {
    const page = await pageAtSetup();
    page.$("address").value = "mb";
    page.clock.advance(LOOK_MS);
    page.$("address").keyDown("Enter");
    await settle();
    assert.deepEqual(page.lastCall("check_address").args, { input: "mb" });
    page.$("address").keyDown("Enter", { repeat: true });
    await page.answer("check_address", true, BUSINESS);
    for (let i = 0; i < 20; i += 1) {
        page.clock.advance(50);
        page.$("connect").keyDown("Enter", { repeat: true });
    }
    await settle();
    assert.deepEqual(page.calls.map((c) => c.name), ["resume", "check_address"]);
    assertStep(page, "confirm");
});

test("the other steps' buttons ignore hasty clicks too", async () => {
    const page = openPage();
    await page.answer("resume", true, { state: "offline", message: MSG_OFFLINE });
    page.$("retry").press();
    page.$("retry").click();
    page.$("other").click({ detail: 2 });
    await settle();
    assertStep(page, "offline");
    assert.equal(page.calls.length, 1);
});

// ---- Shown again from the back-forward cache -----------------------------------------------

test("shown again from the back-forward cache, the page starts over", async () => {
    const page = await pageAtConfirm();
    page.userClick("connect");
    await settle();
    await page.answer("connect", true, null);
    assertStep(page, "loading");  // the window went on to the cockpit from here

    const pageshow = (persisted) => {
        const event = new Event("pageshow");
        Object.defineProperty(event, "persisted", { value: persisted });
        page.window.dispatchEvent(event);
    };
    pageshow(false);
    await settle();
    assert.deepEqual(page.calls.map((c) => c.name), ["resume", "check_address", "connect"], "a fresh load starts by itself");

    pageshow(true);
    await settle();
    assertStep(page, "loading");
    assert.equal(page.lastCall("resume").args && page.calls.length, 4);
    assert.deepEqual([page.$("connect").disabled, page.$("connect").textContent], [false, "Ja, Cockpit öffnen"]);
    await page.answer("resume", true, { state: "setup" });
    assertStep(page, "setup");
    assert.equal(page.focused, "address");

    // The stored cockpit opens again: the loading step stays while the window moves there.
    pageshow(true);
    await settle();
    await page.answer("resume", true, { state: "opening" });
    assertStep(page, "loading");
});
