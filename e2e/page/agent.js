// Runs the scripts the test harness hands over and posts back their JSON
// results, so that tests can look inside a page of the real program. Served
// by the harness; it talks to the server it came from.
(async function agent() {
  const harness = new URL(document.currentScript.src).origin;
  // Names the harness session that served this script: a page of an earlier
  // session's program, still polling while it goes away, gets no job.
  const session = '__E2E_SESSION__';
  for (;;) {
    let job;
    try {
      const response = await fetch(harness + '/__e2e/next?page=' + encodeURIComponent(location.href) +
                                   '&session=' + session);
      if (response.status !== 200) continue;
      job = await response.json();
    } catch (e) {
      await new Promise((resolve) => setTimeout(resolve, 200));
      continue;
    }
    let outcome;
    try {
      outcome = { ok: true, value: await (0, eval)(job.script) };
    } catch (e) {
      outcome = { ok: false, error: String(e) };
    }
    await fetch(harness + '/__e2e/result/' + job.id, { method: 'POST', body: JSON.stringify(outcome) })
      .catch(() => {});
  }
})();
