import { useCallback, useEffect, useRef, useState } from 'react';

import { resourceErrorText } from '../datasource';

export interface AsyncState<T> {
  loading: boolean;
  error?: string;
  value?: T;
  // Loads again (after a failure, once the gateway is back).
  retry: () => void;
}

interface Settled<T> {
  request: string;
  value?: T;
  error?: string;
}

// Runs fn whenever key changes, or on retry; a late answer to an outdated request is dropped.
// A null key loads nothing and leaves the state empty. The key stands for everything fn reads,
// so fn itself may be a fresh closure on every render.
export function useAsync<T>(fn: () => Promise<T>, key: string | null): AsyncState<T> {
  const [attempt, setAttempt] = useState(0);
  const [settled, setSettled] = useState<Settled<T> | null>(null);
  // A null key forgets the last answer, so a later key does not show it while it loads. State
  // adjusted while rendering, as React advises, rather than in an effect after a stale render.
  const [lastKey, setLastKey] = useState(key);
  if (key !== lastKey) {
    setLastKey(key);
    if (key === null) {
      setSettled(null);
    }
  }
  const latest = useRef(fn);
  useEffect(() => {
    latest.current = fn;
  });
  const request = key === null ? null : `${attempt}\u0000${key}`;
  useEffect(() => {
    if (request === null) {
      return undefined;
    }
    let live = true;
    latest.current().then(
      (value) => live && setSettled({ request, value }),
      (e: unknown) => live && setSettled({ request, error: resourceErrorText(e) })
    );
    return () => {
      live = false;
    };
  }, [request]);
  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  if (request === null) {
    return { loading: false, retry };
  }
  if (settled?.request === request) {
    return { loading: false, value: settled.value, error: settled.error, retry };
  }
  // While a new answer loads the last value stays, so pickers do not flicker empty.
  return { loading: true, value: settled?.value, retry };
}
