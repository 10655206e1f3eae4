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

  async function resume() {
    show("loading");
    let result;
    try {
      result = await invoke("resume", {});
    } catch (error) {
      setMessage("offline-message", errorText(error));
      show("offline");
      return;
    }
    switch (result.state) {
      case "setup":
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

  byId("address-form").addEventListener("submit", checkAddress);
  byId("connect").addEventListener("click", connect);
  byId("back").addEventListener("click", showSetup);
  byId("other").addEventListener("click", showSetup);
  byId("retry").addEventListener("click", resume);
  resume();
})();
