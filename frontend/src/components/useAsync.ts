import { DependencyList, useEffect, useState } from 'react';

import { resourceErrorText } from '../datasource';

export interface AsyncState<T> {
  loading: boolean;
  error?: string;
  value?: T;
}

// Runs fn whenever deps change; a late answer to an outdated request is dropped. With
// enabled false nothing is loaded and the state is empty.
export function useAsync<T>(fn: () => Promise<T>, deps: DependencyList, enabled = true): AsyncState<T> {
  const [state, setState] = useState<AsyncState<T>>({ loading: enabled });
  useEffect(() => {
    if (!enabled) {
      setState({ loading: false });
      return undefined;
    }
    let live = true;
    setState((s) => ({ loading: true, value: s.value }));
    fn().then(
      (value) => live && setState({ loading: false, value }),
      (e: unknown) => live && setState({ loading: false, error: resourceErrorText(e) })
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [...deps, enabled]);
  return state;
}
