// Deletes tickets a day past their expiry, one batch at a time on a timer, as a hosted project's
// scheduled job does (pg_cron calls the same function there), so no request pays for the backlog.
// PGlite answers one query at a time, so the batch is small: a request waits for at most one
// batch, never for the whole backlog.
export const SWEEP_EVERY_MS = 10_000;
export const SWEEP_BATCH = 1000;

// Runs one batch; resolves to the number of rows deleted.
export async function sweepOnce(db, batch = SWEEP_BATCH) {
  const r = await db.query("select public.pairing_tickets_sweep($1) as gone", [batch]);
  return r.rows[0].gone;
}

// A timer that never holds the process open; stop() waits for a batch under way.
export function startSweeper(db, { everyMs = SWEEP_EVERY_MS, batch = SWEEP_BATCH, onError = () => {} } = {}) {
  let running = null;
  const timer = setInterval(() => {
    if (running !== null) return;
    running = sweepOnce(db, batch)
      .catch(onError)
      .finally(() => (running = null));
  }, everyMs);
  timer.unref();
  return {
    async stop() {
      clearInterval(timer);
      await running;
    },
  };
}
