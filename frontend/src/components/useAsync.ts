import { useCallback, useEffect, useRef, useState } from 'react';

import { resourceErrorText } from '../datasource';

export interface AsyncState<T> {
  loading: boolean;
  error?: string;
  value?: T;
  // Loads again (after a failure, once the gateway is back).
  retry: () => void;
}

// Runs fn whenever key changes, or on retry; a late answer to an outdated request is dropped.
// A null key loads nothing and leaves the state empty. The key stands for everything fn reads,
// so fn itself may be a fresh closure on every render.
export function useAsync<T>(fn: () => Promise<T>, key: string | null): AsyncState<T> {
  const [state, setState] = useState<Omit<AsyncState<T>, 'retry'>>({ loading: key !== null });
  const [attempt, setAttempt] = useState(0);
  const latest = useRef(fn);
  latest.current = fn;
  useEffect(() => {
    if (key === null) {
      setState({ loading: false });
      return undefined;
    }
    let live = true;
    setState((s) => ({ loading: true, value: s.value }));
    latest.current().then(
      (value) => live && setState({ loading: false, value }),
      (e: unknown) => live && setState({ loading: false, error: resourceErrorText(e) })
    );
    return () => {
      live = false;
    };
  }, [key, attempt]);
  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  return { ...state, retry };
}
