// The first console refresh waits for the login code: the console's state (two Node.js runs of
// the manager) is nothing the code needs. The wait is for the first daemon status, then, when the
// network runs, for the QR area to settle (the code, the gate or the reason for no code); all of it
// bounded by limitMs from the start, so a slow daemon never keeps the console row at "—" longer.
export function holdForCode(
  firstStatus: Promise<unknown>,
  codeMatters: () => boolean,
  settled: () => Promise<unknown>,
  limitMs: number,
): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((ok) => {
    timer = setTimeout(ok, limitMs);
  });
  const hold = firstStatus.then(
    () => (codeMatters() ? settled() : undefined),
    () => undefined,
  );
  return Promise.race([hold.then(() => undefined, () => undefined), limit]).finally(() =>
    clearTimeout(timer),
  );
}
