// The setup page: shows one step at a time and hands all checking and storing to the
// program through its three commands (resume, check_address, connect).
(function () {
  "use strict";

  // ---- Command bridge -------------------------------------------------------------------
  // The window shell listens for "solvane:invoke" on the document and answers each call with
  // a "solvane:reply" event carrying the same id. Both travel as JSON text in event.detail.

  let lastCallId = 0;

  function invoke(name, args) {
    lastCallId += 1;
    const id = lastCallId;
    return new Promise(function (resolve, reject) {
      function onReply(event) {
        let reply;
        try {
          reply = JSON.parse(event.detail);
        } catch (ignored) {
          return;
        }
        if (reply === null || typeof reply !== "object" || reply.id !== id) {
          return;
        }
        document.removeEventListener("solvane:reply", onReply);
        if (reply.ok === true) {
          resolve(reply.value);
        } else {
          reject(new Error(String(reply.value)));
        }
      }
      document.addEventListener("solvane:reply", onReply);
      document.dispatchEvent(new CustomEvent("solvane:invoke", {
        detail: JSON.stringify({ id: id, name: name, args: args }),
      }));
    });
  }

  function errorText(error) {
    return error instanceof Error ? error.message : String(error);
  }

  // ---- Page ------------------------------------------------------------------------------

  // The address text for which the confirm step is shown.
  let confirmedAddress = "";

  // A step's buttons answer only to a deliberate act. A click that comes within this time
  // after the step appeared, or whose press began before it, was aimed at what stood there
  // before: the second click of a double click on "Weiter" lands on "Ja, Cockpit öffnen" once
  // the card has re-centred around the confirm step.
  const SETTLE_MS = 500;
  // "Erneut versuchen" keeps the loading step up at least this long, so that a quick "still
  // offline" is seen to be a new answer.
  const RETRY_LEAST_MS = 500;

  // Times on the clock of event.timeStamp (performance.now()).
  let stepShownAt = -Infinity;
  let lastPressAt = -Infinity;

  function byId(id) {
    return document.getElementById(id);
  }

  function isTextField(element) {
    return element.tagName === "INPUT" && element.type === "text";
  }

  function isEnabledButton(element) {
    return element.tagName === "BUTTON" && !element.disabled;
  }

  function show(stepId) {
    stepShownAt = performance.now();
    let shown = null;
    for (const step of document.querySelectorAll(".step")) {
      step.hidden = step.id !== stepId;
      if (step.id === stepId) {
        shown = step;
      }
    }
    if (shown === null) {
      return;
    }
    for (const element of shown.querySelectorAll("input, button")) {
      if (isTextField(element) || isEnabledButton(element)) {
        element.focus();
        return;
      }
    }
  }

  function setMessage(elementId, text) {
    const element = byId(elementId);
    element.textContent = text || "";
    element.hidden = !text;
  }

  function setBusy(button, busy, label) {
    button.disabled = busy;
    button.textContent = label;
  }

  function pause(ms) {
    return new Promise(function (resolve) {
      setTimeout(resolve, ms);
    });
  }

  // Pointer clicks carry their click count in detail; a click made with the keyboard has 0.
  function deliberate(event) {
    if (event.timeStamp - stepShownAt < SETTLE_MS) {
      return false;
    }
    return event.detail === 0 || lastPressAt > stepShownAt;
  }

  // leastMs: how long the loading step stays at least (0 on the page's own start).
  async function resume(leastMs) {
    show("loading");
    const answer = invoke("resume", {}).then(
      function (value) {
        return { ok: true, value: value };
      },
      function (error) {
        return { ok: false, error: error };
      });
    const [outcome] = await Promise.all([answer, leastMs > 0 ? pause(leastMs) : null]);
    if (!outcome.ok) {
      setMessage("offline-message", errorText(outcome.error));
      show("offline");
      return;
    }
    const result = outcome.value;
    noteFixed(result);
    switch (result.state) {
      case "setup":
        setMessage("setup-notice", result.message);
        show("setup");
        break;
      case "offline":
        setMessage("offline-message", result.message);
        show("offline");
        break;
      case "update":
        setMessage("update-message", result.message);
        show("update");
        break;
      default:
        // "opening": the window is on its way to the cockpit; the loading step stays.
        break;
    }
  }

  // A business the administrator has fixed cannot be exchanged for another from this page.
  function noteFixed(result) {
    byId("other").hidden = result.fixed === true;
  }

  // The program's own retry of the offline step (every half minute, and when the network
  // changes). It runs only while the offline step is shown and nothing else is under way,
  // and shows the loading step only once the answer leads on: a cockpit still away changes
  // nothing but the message, and adds nothing to the event log.
  let autoRetrying = false;

  async function retryByItself() {
    if (autoRetrying || byId("offline").hidden) {
      return;
    }
    autoRetrying = true;
    let result;
    try {
      result = await invoke("resume", { automatisch: true });
    } catch (error) {
      setMessage("offline-message", errorText(error));
      return;
    } finally {
      autoRetrying = false;
    }
    if (byId("offline").hidden) {
      return;  // the user has gone on meanwhile
    }
    noteFixed(result);
    switch (result.state) {
      case "offline":
        setMessage("offline-message", result.message);
        break;
      case "setup":
        setMessage("setup-notice", result.message);
        show("setup");
        break;
      case "update":
        setMessage("update-message", result.message);
        show("update");
        break;
      default:
        show("loading");
        break;
    }
  }

  function showBusiness(record) {
    byId("business-name").textContent = record.brand_name;
    byId("business-demo").hidden = record.demo !== true;

    const logo = byId("business-logo");
    logo.hidden = true;
    logo.removeAttribute("src");
    if (record.logo_url !== null) {
      logo.onload = function () {
        logo.hidden = false;
      };
      logo.onerror = function () {
        logo.hidden = true;
      };
      logo.src = record.logo_url;
    }

    setMessage("confirm-update", record.update);
    setMessage("confirm-error", "");
    byId("connect").disabled = record.update !== null;
    show("confirm");
  }

  async function checkAddress(event) {
    event.preventDefault();
    const field = byId("address");
    const button = byId("check");
    setMessage("address-error", "");
    setBusy(button, true, "Wird geprüft …");
    try {
      const record = await invoke("check_address", { input: field.value });
      confirmedAddress = field.value;
      showBusiness(record);
    } catch (error) {
      setMessage("address-error", errorText(error));
      field.focus();
    } finally {
      setBusy(button, false, "Weiter");
    }
  }

  async function connect() {
    const button = byId("connect");
    setMessage("confirm-error", "");
    setBusy(button, true, "Wird geöffnet …");
    try {
      await invoke("connect", { input: confirmedAddress });
    } catch (error) {
      setMessage("confirm-error", errorText(error));
      setBusy(button, false, "Ja, Cockpit öffnen");
      return;
    }
    // The button stays busy: the window is about to leave this page.
    show("loading");
  }

  function showSetup() {
    show("setup");
  }

  function retry() {
    resume(RETRY_LEAST_MS);
  }

  // Shown again from the back-forward cache (the user stepped back from the cockpit): the
  // page is as it was left, often on the loading step whose answer came long ago. It starts
  // over as on a fresh load.
  function startOver(event) {
    if (!event.persisted) {
      return;
    }
    confirmedAddress = "";
    for (const id of ["setup-notice", "address-error", "confirm-update", "confirm-error", "offline-message", "update-message"]) {
      setMessage(id, "");
    }
    setBusy(byId("check"), false, "Weiter");
    setBusy(byId("connect"), false, "Ja, Cockpit öffnen");
    resume(0);
  }

  // A click that does not count is cancelled before any handler sees it; for "Weiter" that
  // also keeps the form from being submitted.
  function onButton(id, handler) {
    const button = byId(id);
    button.addEventListener("mousedown", function (event) {
      lastPressAt = event.timeStamp;
    });
    button.addEventListener("click", function (event) {
      if (!deliberate(event)) {
        event.preventDefault();
        return;
      }
      if (handler) {
        handler(event);
      }
    });
  }

  // A held Enter repeats: on a focused button each repeat would click it again.
  function ignoreRepeatedEnter(event) {
    if (event.repeat && event.key === "Enter") {
      event.preventDefault();
    }
  }

  for (const element of document.querySelectorAll("input, button")) {
    element.addEventListener("keydown", ignoreRepeatedEnter);
  }
  byId("address-form").addEventListener("submit", checkAddress);
  onButton("check", null);
  onButton("connect", connect);
  onButton("back", showSetup);
  onButton("other", showSetup);
  onButton("retry", retry);
  window.addEventListener("pageshow", startOver);
  document.addEventListener("solvane:erneut", retryByItself);
  resume(0);
})();
