import { useCallback, useMemo, useState } from 'react';

import { SelectableValue } from '@grafana/data';
import { getTemplateSrv } from '@grafana/runtime';

import type { DataSource } from '../datasource';
import { hasVariable } from '../query';
import { AgentsAnswer, Application, TableMetadata } from '../types';
import { AsyncState, useAsync } from './useAsync';

export function useApplications(ds: DataSource): AsyncState<Application[]> {
  return useAsync(() => ds.applications(), `applications:${ds.uid}`);
}

// A table named by a variable is looked up by the variable's current value, so its columns
// and history switch are there to choose from.
export function useTable(ds: DataSource, tableId: string | undefined): AsyncState<TableMetadata> {
  const id = tableId ? ds.resolve(tableId) : '';
  const real = !!id && !hasVariable(id);
  return useAsync(() => ds.table(id), real ? `table:${ds.uid}:${id}` : null);
}

// With neither a product nor an affinity, all agents are listed only when asked for (all).
export function useAgents(ds: DataSource, productCode: string, affinityId: string, all = false): AsyncState<AgentsAnswer> {
  const pc = ds.resolve(productCode);
  const aff = ds.resolve(affinityId);
  const usable = (pc !== '' && !hasVariable(pc)) || (aff !== '' && !hasVariable(aff)) || (all && pc === '' && aff === '');
  return useAsync(() => ds.agents(pc, aff), usable ? `agents:${ds.uid}:${pc}:${aff}` : null);
}

// The dashboard's variables as picker options ($name), offered beside the gateway's items.
export function useVariableOptions(): Array<SelectableValue<string>> {
  const srv = getTemplateSrv();
  const names = srv.getVariables().map((v) => v.name);
  const key = names.join('\u0000');
  return useMemo(
    () => (key ? key.split('\u0000') : []).map((n) => ({ label: `$${n}`, value: `$${n}`, description: 'Dashboard variable', icon: 'brackets-curly' })),
    [key]
  );
}

// Stable keys for rows the user adds and removes, so React keeps each row's own input state
// with its row rather than with its position.
export function useRowKeys(length: number): { keys: number[]; remove: (i: number) => void } {
  const [rows, setRows] = useState(() => ({ keys: Array.from({ length }, (_, i) => i), next: length }));
  let current = rows;
  // The list's length is the query's, which changes outside this component too (a row added,
  // a query read back); the keys follow it while rendering, as React advises for state derived
  // from props.
  if (rows.keys.length !== length) {
    const keys = rows.keys.slice(0, length);
    let next = rows.next;
    while (keys.length < length) {
      keys.push(next++);
    }
    current = { keys, next };
    setRows(current);
  }
  const remove = useCallback((i: number) => setRows((r) => ({ ...r, keys: r.keys.filter((_, j) => j !== i) })), []);
  return { keys: current.keys, remove };
}
