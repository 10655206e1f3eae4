// The page a window shows when its own page could not be shown: not reachable (tried again
// by the button and whenever the program says so), not secure (no way on), or interrupted
// (its drawing process ended). The page knows no address: the window keeps the one it
// stands for, and loading this page again (a reload) tries that address.
(function () {
  "use strict";

  const STEPS = {
    "nicht-erreichbar": "unreachable",
    "keine-antwort": "unreachable",
    "unsicher": "insecure",
    "unterbrochen": "interrupted",
  };
  // "Erneut versuchen" shows that it tries for at least this long, as on the setup page, so that
  // a quick "still not reachable" is seen to be a new answer.
  const RETRY_LEAST_MS = 500;
  const query = new URLSearchParams(window.location.search);
  const kind = query.get("art");
  const stepId = STEPS[kind] || "unreachable";

  // The window answers a reload of this page with the address it stands for.
  function again() {
    window.location.reload();
  }

  for (const step of document.querySelectorAll(".step")) {
    step.hidden = step.id !== stepId;
  }
  // The button says that it is trying until the window leaves this page (or comes back to it).
  function againBusy(event) {
    const button = event.currentTarget;
    if (button.disabled) {
      return;
    }
    button.disabled = true;
    button.setAttribute("aria-busy", "true");
    button.textContent = "Wird versucht …";
    setTimeout(again, RETRY_LEAST_MS);
  }

  // An empty answer of the cockpit's gateway: the connection works, the cockpit is away.
  const gateway = kind === "keine-antwort";
  document.getElementById("reason-network").hidden = gateway;
  document.getElementById("reason-gateway").hidden = !gateway;
  document.getElementById("retry").addEventListener("click", againBusy);
  document.getElementById("retry-secure").addEventListener("click", againBusy);
  document.getElementById("reload").addEventListener("click", againBusy);
  // The program tries again by itself (every half minute, and when the network changes).
  document.addEventListener("solvane:erneut", function () {
    if (stepId === "unreachable") {
      again();
    }
  });
  const button = document.querySelector("#" + stepId + " button");
  if (button !== null) {
    button.focus();
  }
})();
