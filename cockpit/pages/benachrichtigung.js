// The notification page, for the cockpit itself and for a foreign site's frame inside it.
// It reports to its own server (GET /meldung?was=...&...), which records the request:
//   was=stand    on load: Notification.permission (erlaubnis) and the Permissions API's
//                answer (abfrage)
//   was=anfrage  after Notification.requestPermission() (ergebnis)
//   was=gezeigt, was=klick, was=geschlossen, was=fehler   the notification's events
// The cockpit page shows its notification by itself once it may (as a cockpit announces a
// new order), and again on a click on the button; the frame asks on a click and then tries
// to show one whatever the answer.
(() => {
  "use strict";
  const isFrame = document.body.dataset.rolle === "rahmen";
  const report = (was, details) => {
    const query = new URLSearchParams(Object.assign({was}, details || {}));
    return fetch("/meldung?" + query.toString(), {cache: "no-store"}).catch(() => {});
  };
  const line = document.getElementById("zustand");
  const show = (text) => { if (line) line.textContent = text; };

  // A cockpit that asks as it loads, from its first script on (data-sofort): it reports the
  // promise's answer beside what the permission reads (was=sofort).
  if (document.body.dataset.sofort === "ja" && typeof Notification !== "undefined") {
    Notification.requestPermission().then((result) => {
      report("sofort", {ergebnis: result, erlaubnis: Notification.permission});
    });
  }

  let count = 0;
  const notify = () => {
    count += 1;
    let notification;
    try {
      notification = new Notification("Neue Bestellung", {
        body: "Tisch 4: zwei Brötchen <b>&</b> Kaffee", tag: "bestellung-" + count});
    } catch (error) {
      report("fehler", {nr: count, text: String(error)});
      return;
    }
    const nr = count;
    notification.onshow = () => report("gezeigt", {nr});
    notification.onerror = () => report("fehler", {nr});
    notification.onclose = () => report("geschlossen", {nr});
    notification.onclick = () => {
      show("Benachrichtigung " + nr + " geklickt");
      report("klick", {nr, sichtbar: document.visibilityState});
    };
  };

  const query = () => navigator.permissions && navigator.permissions.query
    ? navigator.permissions.query({name: "notifications"}).then((s) => s.state, (e) => "fehler:" + e.name)
    : Promise.resolve("keine");

  addEventListener("load", () => {
    const permission = typeof Notification === "undefined" ? "keine" : Notification.permission;
    query().then((state) => {
      show("Erlaubnis: " + permission + ", Abfrage: " + state);
      report("stand", {erlaubnis: permission, abfrage: state}).then(() => {
        if (!isFrame && permission === "granted") notify();
      });
    });
  });

  document.getElementById("melden").addEventListener("click", () => {
    Notification.requestPermission().then((result) => {
      query().then((state) => {
        show("Anfrage: " + result + ", Erlaubnis: " + Notification.permission + ", Abfrage: " + state);
        report("anfrage", {ergebnis: result, erlaubnis: Notification.permission, abfrage: state}).then(() => {
          if (result === "granted" || isFrame) notify();  // the frame tries anyway
        });
      });
    });
  });
})();
