// Headless check of the page a window shows when its own page could not be shown: runs
// ui/stoerung.js against ui/stoerung.html in the small DOM stand-in.
// Run: node tests/ui/trouble_page_test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";
import { CustomEvent, parseDocument } from "./mini_dom.mjs";

const uiDir = new URL("../../ui/", import.meta.url);
const html = readFileSync(new URL("stoerung.html", uiDir), "utf8");
const script = readFileSync(new URL("stoerung.js", uiDir), "utf8");
const ADDRESS = "https://meinbetrieb.solvane.de/cockpit";

// The page for one kind of trouble; `replaced` records each reload it asks of the window, which
// answers it with the address the page stands for. An address in the page's own URL is never used.
function openPage(kind) {
    const document = parseDocument(html);
    const replaced = [];
    const search = "?" + new URLSearchParams({ art: kind, adresse: "https://elsewhere.example/" }).toString();
    const window = { location: { search, reload: () => replaced.push(ADDRESS),
                                 replace: (address) => replaced.push("replaced: " + address) } };
    const context = vm.createContext({ document, window, URL, URLSearchParams, CustomEvent, console,
                                       ...document.clock.globals() });
    vm.runInContext(script, context, { filename: "stoerung.js" });
    return { document, replaced, clock: document.clock, $: (id) => document.getElementById(id) };
}

test("not reachable: the page says that it tries by itself, and blames the connection", () => {
    const page = openPage("nicht-erreichbar");
    assert.equal(page.$("unreachable").hidden, false);
    assert.equal(page.$("reason-network").hidden, false);
    assert.equal(page.$("reason-gateway").hidden, true);
    assert.match(page.$("unreachable").textContent, /Es wird automatisch erneut versucht\./);
});

test("an empty gateway answer: the cockpit does not answer, the connection is fine", () => {
    const page = openPage("keine-antwort");
    assert.equal(page.$("unreachable").hidden, false);
    assert.equal(page.$("reason-network").hidden, true);
    assert.equal(page.$("reason-gateway").hidden, false);
    assert.match(page.$("reason-gateway").textContent, /^Das Cockpit antwortet gerade nicht\./);
});

test("\"Erneut versuchen\" shows that it tries for at least 500 ms, once", () => {
    const page = openPage("nicht-erreichbar");
    const button = page.$("retry");
    button.click({ detail: 1 });
    assert.equal(button.disabled, true);
    assert.equal(button.getAttribute("aria-busy"), "true");
    assert.equal(button.textContent, "Wird versucht …");
    button.click({ detail: 1 });  // a second click while busy does nothing more
    page.clock.advance(499);
    assert.deepEqual(page.replaced, []);
    page.clock.advance(1);
    assert.deepEqual(page.replaced, [ADDRESS]);
});

test("interrupted: the page says what happened and what \"Neu laden\" does", () => {
    const page = openPage("unterbrochen");
    assert.equal(page.$("interrupted").hidden, false);
    assert.match(page.$("interrupted").textContent, /unerwartet beendet/);
    assert.match(page.$("interrupted").textContent, /„Neu laden“ öffnet die Seite noch einmal/);
    page.$("reload").click({ detail: 1 });
    page.clock.advance(500);
    assert.deepEqual(page.replaced, [ADDRESS]);
});
