// The window's key script (print_page_key_script prints it), run under Node against a small
// stand-in of a document's window: it answers a page-first key only once the keydown's dispatch
// is over and only when the page left it alone, only in the top document, and for nothing else.
// Run: node tests/shell/page_key_script_test.mjs PATH/TO/print_page_key_script
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import vm from "node:vm";

const script = execFileSync(process.argv[2], { encoding: "utf8" });

// A document's window: listeners by phase, the web view's postMessage, a timer queue.
function openDocument({ top = true } = {}) {
    const posted = [];
    const timers = [];
    const listeners = { capture: [], bubble: [] };
    const window = {
        chrome: { webview: { postMessage: (message) => posted.push(message) } },
        setTimeout: (job) => timers.push(job),
        addEventListener: (type, listener, capture) => {
            if (type === "keydown") listeners[capture ? "capture" : "bubble"].push(listener);
        },
    };
    window.window = window;
    window.top = top ? window : {};
    vm.runInContext(script, vm.createContext(window), { filename: "page_key_script.js" });
    // The page's own handlers, added after the window's script as a page's scripts are.
    const page = (listener) => listeners.bubble.push(listener);
    const press = (keyCode, { ctrl = false, shift = false, alt = false, trusted = true } = {}) => {
        const event = { type: "keydown", keyCode, ctrlKey: ctrl, shiftKey: shift, altKey: alt, metaKey: false,
                        isTrusted: trusted, defaultPrevented: false,
                        preventDefault() { this.defaultPrevented = true; } };
        for (const listener of [...listeners.capture, ...listeners.bubble]) listener(event);
        while (timers.length > 0) timers.shift()();  // the tasks after the dispatch
    };
    return { window, posted, page, press, listening: listeners.capture.length + listeners.bubble.length };
}

test("a page-first key the page leaves alone is answered once, after the dispatch", () => {
    const doc = openDocument();
    doc.press(48, { ctrl: true });
    doc.press(0xbb, { ctrl: true, shift: true });
    doc.press(0x6d, { ctrl: true });
    assert.deepEqual(doc.posted, ['{"key":"zoom-reset"}', '{"key":"zoom-in"}', '{"key":"zoom-out"}']);
});

test("a key the page cancels, in any of its handlers, is not answered", () => {
    const doc = openDocument();
    doc.page((event) => { if (event.keyCode === 48) event.preventDefault(); });
    doc.press(48, { ctrl: true });
    assert.deepEqual(doc.posted, []);
    doc.press(0xbb, { ctrl: true });
    assert.deepEqual(doc.posted, ['{"key":"zoom-in"}']);
});

test("no answer for other keys, AltGr, untrusted events, or the page's own postMessage", () => {
    const doc = openDocument();
    doc.window.chrome.webview.postMessage = () => assert.fail("the page's replacement was used");
    doc.press(48);                             // 0 alone
    doc.press(48, { ctrl: true, alt: true });  // AltGr+0 is "}"
    doc.press(81, { ctrl: true });             // Ctrl+Q is the window's before the page
    doc.press(116);                            // F5 is the runtime's
    doc.press(48, { ctrl: true, trusted: false });
    assert.deepEqual(doc.posted, []);
    doc.press(48, { ctrl: true });
    assert.deepEqual(doc.posted, ['{"key":"zoom-reset"}']);
});

test("only the top document answers", () => {
    const frame = openDocument({ top: false });
    assert.equal(frame.listening, 0);
    frame.press(48, { ctrl: true });
    assert.deepEqual(frame.posted, []);
});
