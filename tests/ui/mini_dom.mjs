// A small stand-in for the browser DOM, just enough to run the setup page's script headless:
// a parser for plain, well-formed HTML, elements with attributes, text, hidden, disabled,
// value, focus, click and form submission, and events on Node's own EventTarget.
//
// Time is a test clock (document.clock): performance.now(), setTimeout and the time stamps of
// the events made here follow it, and it moves only when the test advances it.
//
// It behaves like a browser where that matters for the page's logic and reports what the page
// security policy would block:
// - focus() only lands on an enabled form control that is not inside a hidden element;
// - clicking a submit button submits its form, and a submit that the script does not prevent
//   is counted in document.nativeSubmissions (the policy allows no form action);
// - Enter on a focused button clicks it, Enter in a text field clicks the form's submit button
//   (as implicit submission does), both as keyboard clicks (detail 0), unless the keydown
//   was cancelled;
// - elements have no `style` object, and setting a `style` or `on…` attribute throws
//   (inline styles and inline handlers are blocked);
// - innerHTML parses markup, so text put there instead of textContent becomes elements.

const VOID_ELEMENTS = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"]);
const FOCUSABLE = new Set(["INPUT", "BUTTON", "SELECT", "TEXTAREA"]);

// The test clock: now() in milliseconds, timers that run when advance() passes them.
export class Clock {
    constructor() {
        this.now = 0;
        this.timers = [];
        this.nextId = 1;
    }

    setTimeout(callback, ms = 0) {
        const id = this.nextId++;
        this.timers.push({ id, at: this.now + Math.max(0, Number(ms) || 0), callback });
        return id;
    }

    clearTimeout(id) {
        this.timers = this.timers.filter((t) => t.id !== id);
    }

    advance(ms) {
        const end = this.now + ms;
        for (;;) {
            const due = this.timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at || a.id - b.id)[0];
            if (!due) break;
            this.timers = this.timers.filter((t) => t !== due);
            this.now = due.at;
            due.callback();
        }
        this.now = end;
    }

    // What the page sees as its globals performance, setTimeout and clearTimeout.
    globals() {
        return {
            performance: { now: () => this.now },
            setTimeout: (callback, ms) => this.setTimeout(callback, ms),
            clearTimeout: (id) => this.clearTimeout(id),
        };
    }
}

// An event stamped with the test clock; extra members (detail, key, repeat) as given.
function stampedEvent(doc, type, fields = {}) {
    const event = new Event(type, { cancelable: true });
    Object.defineProperty(event, "timeStamp", { value: doc.clock.now });
    for (const [name, value] of Object.entries(fields)) Object.defineProperty(event, name, { value });
    return event;
}

export class CustomEvent extends Event {
    constructor(type, init = {}) {
        super(type, init);
        this.detail = init.detail === undefined ? null : init.detail;
    }
}

function decodeEntities(text) {
    return text.replace(/&(amp|lt|gt|quot|#39|nbsp);/g, (_, name) =>
        ({ amp: "&", lt: "<", gt: ">", quot: '"', "#39": "'", nbsp: "\u00a0" })[name]);
}

class Node extends EventTarget {
    constructor(ownerDocument) {
        super();
        this.ownerDocument = ownerDocument;
        this.parentNode = null;
        this.childNodes = [];
    }

    appendChild(child) {
        if (child.parentNode) {
            child.parentNode.childNodes.splice(child.parentNode.childNodes.indexOf(child), 1);
        }
        child.parentNode = this;
        this.childNodes.push(child);
        return child;
    }

    get children() {
        return this.childNodes.filter((n) => n instanceof Element);
    }

    get textContent() {
        return this.childNodes.map((n) => n.textContent).join("");
    }

    set textContent(text) {
        for (const child of this.childNodes) child.parentNode = null;
        this.childNodes = [];
        const value = text === null || text === undefined ? "" : String(text);
        if (value !== "") this.appendChild(new Text(this.ownerDocument, value));
    }

    *descendants() {
        for (const child of this.childNodes) {
            if (child instanceof Element) {
                yield child;
                yield* child.descendants();
            }
        }
    }

    querySelectorAll(selectors) {
        const list = selectors.split(",").map((s) => s.trim().split(/\s+/).map(parseCompound));
        return [...this.descendants()].filter((el) => list.some((chain) => el.matchesChain(chain)));
    }

    querySelector(selectors) {
        return this.querySelectorAll(selectors)[0] || null;
    }

    // Event handler properties (onload, onerror, …) run after the listeners, as in a browser.
    dispatchEvent(event) {
        const result = super.dispatchEvent(event);
        const handler = this["on" + event.type];
        if (typeof handler === "function") handler.call(this, event);
        return result && !event.defaultPrevented;
    }
}

class Text extends Node {
    constructor(ownerDocument, data) {
        super(ownerDocument);
        this.data = data;
    }

    get textContent() {
        return this.data;
    }

    set textContent(text) {
        this.data = String(text);
    }
}

// One compound selector, "tag.class#id[attr]" → { tag, classes, id, attrs }; lists (",") and
// the descendant combinator (" ") are handled by querySelectorAll.
function parseCompound(selector) {
    const re = /([a-zA-Z][a-zA-Z0-9-]*)|\.([\w-]+)|#([\w-]+)|\[([\w-]+)\]/g;
    const sel = { tag: null, classes: [], id: null, attrs: [] };
    let consumed = 0;
    for (const m of selector.matchAll(re)) {
        if (m.index !== consumed) break;
        consumed += m[0].length;
        if (m[1]) sel.tag = m[1].toUpperCase();
        if (m[2]) sel.classes.push(m[2]);
        if (m[3]) sel.id = m[3];
        if (m[4]) sel.attrs.push(m[4].toLowerCase());
    }
    if (consumed !== selector.length || selector.length === 0) {
        throw new Error(`selector not supported by the test DOM: "${selector}"`);
    }
    return sel;
}

export class Element extends Node {
    constructor(ownerDocument, tagName) {
        super(ownerDocument);
        this.tagName = tagName.toUpperCase();
        this.attributes = new Map();
        this.onload = null;
        this.onerror = null;
        this.onclick = null;
        this.onsubmit = null;
        this._value = null;
    }

    getAttribute(name) {
        const value = this.attributes.get(name.toLowerCase());
        return value === undefined ? null : value;
    }

    hasAttribute(name) {
        return this.attributes.has(name.toLowerCase());
    }

    setAttribute(name, value) {
        const key = name.toLowerCase();
        if (key === "style" || key.startsWith("on")) {
            throw new Error(`the page policy blocks the inline attribute ${key}`);
        }
        this.attributes.set(key, String(value));
    }

    removeAttribute(name) {
        this.attributes.delete(name.toLowerCase());
    }

    toggleAttributeTo(name, on) {
        if (on) this.attributes.set(name, "");
        else this.attributes.delete(name);
    }

    get id() { return this.getAttribute("id") || ""; }
    get className() { return this.getAttribute("class") || ""; }
    get classList() { return this.className.split(/\s+/).filter(Boolean); }

    get hidden() { return this.hasAttribute("hidden"); }
    set hidden(on) { this.toggleAttributeTo("hidden", Boolean(on)); }

    get disabled() { return this.hasAttribute("disabled"); }
    set disabled(on) { this.toggleAttributeTo("disabled", Boolean(on)); }

    get src() { return this.getAttribute("src") || ""; }
    set src(url) { this.setAttribute("src", url); }

    get type() {
        const type = (this.getAttribute("type") || "").toLowerCase();
        if (this.tagName === "BUTTON") return type === "button" || type === "reset" ? type : "submit";
        return type || "text";
    }

    get value() {
        return this._value === null ? this.getAttribute("value") || "" : this._value;
    }

    set value(text) {
        this._value = String(text);
    }

    get form() {
        for (let node = this.parentNode; node; node = node.parentNode) {
            if (node instanceof Element && node.tagName === "FORM") return node;
        }
        return null;
    }

    get innerHTML() {
        throw new Error("reading innerHTML is not supported by the test DOM");
    }

    set innerHTML(markup) {
        this.textContent = "";
        parseInto(this, String(markup), this.ownerDocument);
    }

    matchesCompound(sel) {
        if (sel.tag && sel.tag !== this.tagName) return false;
        if (sel.id && sel.id !== this.id) return false;
        if (!sel.classes.every((c) => this.classList.includes(c))) return false;
        return sel.attrs.every((a) => this.hasAttribute(a));
    }

    // "a b c": this element matches c, and some ancestors match b and a, in that order.
    matchesChain(chain) {
        if (!this.matchesCompound(chain.at(-1))) return false;
        let rest = chain.length - 2;
        for (let node = this.parentNode; rest >= 0 && node instanceof Element; node = node.parentNode) {
            if (node.matchesCompound(chain[rest])) rest -= 1;
        }
        return rest < 0;
    }

    // Rendered means neither the element nor an ancestor carries the hidden attribute.
    get isRendered() {
        for (let node = this; node instanceof Element; node = node.parentNode) {
            if (node.hidden) return false;
        }
        return true;
    }

    focus() {
        if (!FOCUSABLE.has(this.tagName) || this.disabled || !this.isRendered) return;
        this.ownerDocument.activeElement = this;
    }

    blur() {
        if (this.ownerDocument.activeElement === this) {
            this.ownerDocument.activeElement = this.ownerDocument.body;
        }
    }

    // The mouse button goes down on this element now.
    press() {
        if (this.disabled || !this.isRendered) return;
        this.dispatchEvent(stampedEvent(this.ownerDocument, "mousedown", { detail: 1 }));
    }

    // A click now: by the mouse (detail: the click count) or by the keyboard (detail 0).
    // Nothing happens on a disabled or invisible control.
    click({ detail = 1 } = {}) {
        if (this.disabled || !this.isRendered) return;
        const proceed = this.dispatchEvent(stampedEvent(this.ownerDocument, "click", { detail }));
        if (proceed && this.tagName === "BUTTON" && this.type === "submit" && this.form) {
            this.form.requestSubmit();
        }
    }

    // A key goes down while this element has the focus (repeat: the key is held).
    keyDown(key, { repeat = false } = {}) {
        const proceed = this.dispatchEvent(stampedEvent(this.ownerDocument, "keydown", { key, repeat }));
        if (!proceed || key !== "Enter") return;
        if (this.tagName === "BUTTON") {
            this.click({ detail: 0 });
        } else if (this.tagName === "INPUT" && this.form) {
            const submit = this.form.querySelectorAll("button").find((b) => b.type === "submit");
            if (!submit) this.form.requestSubmit();
            else if (!submit.disabled) submit.click({ detail: 0 });
        }
    }

    // Also what pressing Enter in a text field of the form does.
    requestSubmit() {
        if (this.tagName !== "FORM") throw new Error("requestSubmit on a non-form");
        const proceed = this.dispatchEvent(new Event("submit", { cancelable: true }));
        if (proceed) this.ownerDocument.nativeSubmissions += 1;
    }
}

export class Document extends Node {
    constructor() {
        super(null);
        this.ownerDocument = this;
        this.doctype = null;
        this.activeElement = null;
        this.nativeSubmissions = 0;
        this.clock = new Clock();
    }

    get documentElement() { return this.children[0] || null; }
    get head() { return this.querySelector("head"); }
    get body() { return this.querySelector("body"); }

    getElementById(id) {
        for (const el of this.descendants()) if (el.id === id) return el;
        return null;
    }

    createElement(tagName) {
        return new Element(this, tagName);
    }
}

// Parses well-formed HTML (every non-void element closed explicitly) into parent.
function parseInto(parent, html, doc) {
    const token = /<!--[\s\S]*?-->|<!DOCTYPE\s+([^>]*)>|<\/([a-zA-Z][\w-]*)\s*>|<([a-zA-Z][\w-]*)((?:\s+[^\s=>\/]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>"']+))?)*)\s*\/?>|([^<]+)/gy;
    const attribute = /([^\s=>\/]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>"']+)))?/g;
    let current = parent;
    let at = 0;
    while (at < html.length) {
        token.lastIndex = at;
        const m = token.exec(html);
        if (!m) throw new Error(`cannot parse the HTML at: ${html.slice(at, at + 40)}`);
        at = token.lastIndex;
        if (m[1] !== undefined) {
            doc.doctype = m[1].trim();
        } else if (m[2] !== undefined) {
            const name = m[2].toUpperCase();
            if (!(current instanceof Element) || current.tagName !== name) {
                throw new Error(`</${m[2]}> does not close <${current.tagName || "#document"}>`);
            }
            current = current.parentNode;
        } else if (m[3] !== undefined) {
            const el = new Element(doc, m[3]);
            for (const a of (m[4] || "").matchAll(attribute)) {
                const key = a[1].toLowerCase();
                if (el.attributes.has(key)) throw new Error(`<${m[3]}> repeats the attribute ${key}`);
                el.attributes.set(key, decodeEntities(a[2] ?? a[3] ?? a[4] ?? ""));
            }
            current.appendChild(el);
            if (!VOID_ELEMENTS.has(m[3].toLowerCase())) current = el;
        } else if (m[5] !== undefined) {
            current.appendChild(new Text(doc, decodeEntities(m[5])));
        }
    }
    if (current !== parent) throw new Error(`<${current.tagName.toLowerCase()}> is never closed`);
}

export function parseDocument(html) {
    const doc = new Document();
    parseInto(doc, html, doc);
    doc.activeElement = doc.body;
    return doc;
}
