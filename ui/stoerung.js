// The page a window shows when its own page could not be shown: not reachable (tried again
// by the button and whenever the program says so), not secure (no way on), or interrupted
// (its drawing process ended). The page knows no address: the window keeps the one it
// stands for, and loading this page again (a reload) tries that address.
(function () {
  "use strict";

  const STEPS = { "nicht-erreichbar": "unreachable", "unsicher": "insecure", "unterbrochen": "interrupted" };
  const query = new URLSearchParams(window.location.search);
  const stepId = STEPS[query.get("art")] || "unreachable";

  // The window answers a reload of this page with the address it stands for.
  function again() {
    window.location.reload();
  }

  for (const step of document.querySelectorAll(".step")) {
    step.hidden = step.id !== stepId;
  }
  document.getElementById("retry").addEventListener("click", again);
  document.getElementById("retry-secure").addEventListener("click", again);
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
