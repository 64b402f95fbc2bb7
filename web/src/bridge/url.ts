// Which addresses openUrl hands on: http:, https:, mailto: and tel: only, with the same rules as
// the native opener (scheme case-insensitive and lower-cased; blanks, control characters, lone
// surrogates, scheme-less texts and http(s) without "//host" refused).

export const REFUSED_URL_MESSAGE =
  "not allowed to open this address: only http:, https:, mailto: and tel: addresses are allowed";

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

// The address to open, or null when it is refused.
export function externalUrlForOpener(url: string): string | null {
  if (typeof url !== "string") return null;
  for (let i = 0; i < url.length; i++) {
    const c = url.charCodeAt(i);
    if (c <= 0x20 || c === 0x7f) return null;
  }
  if (LONE_SURROGATE.test(url)) return null;
  const m = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(url);
  if (!m) return null;
  const scheme = m[1].toLowerCase();
  const rest = url.slice(m[0].length);
  if (scheme === "http" || scheme === "https") {
    if (rest.length < 3 || !rest.startsWith("//") || rest[2] === "/" || rest[2] === "\\") return null;
  } else if (scheme === "mailto" || scheme === "tel") {
    if (rest.length === 0) return null;
  } else {
    return null;
  }
  return `${scheme}:${rest}`;
}

export function isAllowedExternalUrl(url: string): boolean {
  return externalUrlForOpener(url) !== null;
}
