// The page a window shows when its own page could not be shown: not reachable (tried again
// by the button and whenever the program says so), not secure (no way on), or interrupted
// (its drawing process ended). The address to go back to comes in the query as "adresse".
(function () {
  "use strict";

  const STEPS = { "nicht-erreichbar": "unreachable", "unsicher": "insecure", "unterbrochen": "interrupted" };
  const query = new URLSearchParams(window.location.search);
  const stepId = STEPS[query.get("art")] || "unreachable";
  const address = query.get("adresse") || "";

  // Only where a program window may go at all; the window's navigation rules decide the rest.
  function usable(text) {
    try {
      const protocol = new URL(text).protocol;
      return protocol === "https:" || protocol === "http:" || protocol === "solvane-app:";
    } catch (ignored) {
      return false;
    }
  }

  // In place of this page: going back does not return here.
  function again() {
    if (usable(address)) {
      window.location.replace(address);
    }
  }

  for (const step of document.querySelectorAll(".step")) {
    step.hidden = step.id !== stepId;
  }
  document.getElementById("retry").addEventListener("click", again);
  document.getElementById("reload").addEventListener("click", again);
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
