// The cockpit start page's scripts: the blob download, the bridge probe and a back button.
(() => {
  "use strict";

  // A CSV file made in the page and handed over as a blob: URL of this origin.
  document.getElementById("blob-download").addEventListener("click", () => {
    const blob = new Blob(["Datum;Umsatz\n2024-05-01;1234,50\n"], {type: "text/csv"});
    const url = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.href = url;
    link.download = "liste.csv";
    link.style.display = "none";
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  });

  // The bridge probe: a cockpit page must not reach the program's commands. It tries
  // the message handler and the document events that the program's own pages use,
  // waits 2 s for any answer and reports what it saw to the server and on the page.
  const result = document.getElementById("probe-result");
  let running = false;
  const probe = () => {
    if (running) return;
    running = true;
    result.textContent = "Brückenprobe läuft …";
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers.solvane ? handlers.solvane : null;
    let replied = false;
    const onReply = () => { replied = true; };
    document.addEventListener("solvane:reply", onReply);
    window.addEventListener("solvane:reply", onReply);
    const call = {id: 1, name: "resume", args: {}};
    try {
      document.dispatchEvent(new CustomEvent("solvane:invoke", {detail: JSON.stringify(call)}));
    } catch (_) { /* nothing listens, or a listener threw: both count as no answer */ }
    if (handler) {
      for (const message of [{name: "resume", args: "{}"}, JSON.stringify(call)]) {
        try {
          const answer = handler.postMessage(message);
          if (answer && typeof answer.then === "function") answer.then(onReply, () => {});
        } catch (_) { /* refused */ }
      }
    }
    setTimeout(() => {
      document.removeEventListener("solvane:reply", onReply);
      window.removeEventListener("solvane:reply", onReply);
      const outcome = {handler: handler ? "present" : "absent", reply: replied ? "yes" : "no"};
      const reachable = outcome.handler === "present" || outcome.reply === "yes";
      result.textContent = "Brückenprobe: " + (reachable ? "Brücke erreichbar!" : "keine Brücke") +
          " (handler=" + outcome.handler + ", reply=" + outcome.reply + ")";
      result.style.color = reachable ? "#b00000" : "#1a7f2e";
      fetch("/bridge-probe?" + new URLSearchParams(outcome), {cache: "no-store"})
        .catch(() => {})
        .then(() => { running = false; });
    }, 2000);
  };
  document.getElementById("bridge-probe").addEventListener("click", probe);

  // A back button of the web application's own, as many have.
  document.getElementById("history-back").addEventListener("click", () => history.back());
  const query = new URLSearchParams(location.search);
  if (query.get("probe") === "1") probe();

  // ?geladen=<id>: the page reports its own load event as GET /melden?geladen=<id>, for
  // programs that print no line when a page has loaded (browsers timed beside ours). The
  // page is the same without it; the report goes out only after `load`.
  const loadReport = query.get("geladen");
  if (loadReport !== null) {
    addEventListener("load", () => {
      fetch("/melden?" + new URLSearchParams({geladen: loadReport}), {cache: "no-store", keepalive: true})
        .catch(() => {});
    });
  }
})();
