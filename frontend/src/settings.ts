// Checks of the settings page, free of React so that they run under Node.

// The plugin joins "/api/v1" to the URL itself, so the URL is the gateway's root. Says what is
// wrong with a URL, or nothing when it looks right.
export function urlProblem(url: string | undefined): string | undefined {
  const text = (url ?? '').trim();
  if (text === '') {
    return undefined;
  }
  let u: URL;
  try {
    u = new URL(text);
  } catch {
    return 'Not a URL: write it as https://host:port';
  }
  if (u.protocol !== 'http:' && u.protocol !== 'https:') {
    return `The gateway is reached over http or https, not ${u.protocol.replace(/:$/, '')}`;
  }
  if (/\/api\/v1\/?$/i.test(u.pathname)) {
    const root = `${u.origin}${u.pathname.replace(/\/api\/v1\/?$/i, '')}`;
    return `Leave out /api/v1: the plugin adds it to every request, so this URL would ask for ${u.pathname.replace(/\/$/, '')}/api/v1/health. Use ${root}`;
  }
  if (u.search || u.hash) {
    return 'The URL takes no query or fragment: requests are joined to its path';
  }
  return undefined;
}

// Seconds as typed: empty leaves the default, anything else must be a whole positive number.
export function secondsValue(text: string): number | undefined | null {
  const t = text.trim();
  if (t === '') {
    return undefined;
  }
  const n = Number(t);
  return Number.isInteger(n) && n > 0 ? n : null;
}
