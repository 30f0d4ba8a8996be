import React, { useMemo } from 'react';

import { SelectableValue } from '@grafana/data';
import { EditorField, EditorFieldGroup } from '@grafana/plugin-ui';
import { MultiSelect, Select } from '@grafana/ui';

import { affinityOf } from '../metadata';
import { agentEntryLabel, agentEntryName } from '../query';
import { AgentsAnswer, Application } from '../types';
import { withCurrent } from './Fields';
import { AsyncState } from './useAsync';

export const SELECT_WIDTH = 30;

interface TablePickerProps {
  apps: AsyncState<Application[]>;
  app?: Application;
  // What the query names when no listed application matches it (a variable, the list
  // unavailable, or an application the gateway no longer lists).
  saved?: { affinityId?: string; applicationCode?: string };
  tableId?: string;
  tableOptions: Array<SelectableValue<string>>;
  variables: Array<SelectableValue<string>>;
  onApplication: (app: Application) => void;
  onApplicationVariable: (name: string) => void;
  onTable: (tableId: string) => void;
}

export function TablePicker(props: TablePickerProps) {
  const { apps, app, saved, tableId, variables, onApplication, onApplicationVariable, onTable } = props;
  const isVariable = !!saved?.affinityId?.startsWith('$');
  const savedValue = app && !isVariable ? undefined : saved?.affinityId || saved?.applicationCode;
  const appOptions = useMemo(() => {
    const out = (apps.value ?? []).map(
      (a): SelectableValue<string> => ({
        label: a.applicationName || a.applicationCode,
        value: affinityOf(a),
        description: `${a.applicationCode} · ${affinityOf(a)}`,
      })
    );
    if (savedValue && !out.some((o) => o.value === savedValue) && !variables.some((o) => o.value === savedValue)) {
      out.push({ label: saved?.applicationCode || savedValue, value: savedValue, description: saved?.affinityId });
    }
    return [...out, ...variables];
  }, [apps.value, savedValue, saved?.applicationCode, saved?.affinityId, variables]);
  const tables = useMemo(() => withCurrent([...props.tableOptions, ...variables], [tableId]), [props.tableOptions, variables, tableId]);
  return (
    <EditorFieldGroup>
      <EditorField label="Application" tooltip="The monitored product whose tables are listed" htmlFor="varnholt-application">
        <Select
          inputId="varnholt-application"
          aria-label="Application"
          width={SELECT_WIDTH}
          isLoading={apps.loading}
          options={appOptions}
          value={isVariable ? savedValue : app ? affinityOf(app) : (savedValue ?? null)}
          allowCustomValue
          placeholder={apps.loading ? 'Loading applications…' : apps.error ? 'Applications unavailable' : 'Choose an application'}
          onChange={(v) => {
            const a = (apps.value ?? []).find((x) => affinityOf(x) === v.value);
            if (a) {
              onApplication(a);
            } else if (v.value?.startsWith('$')) {
              onApplicationVariable(v.value);
            }
          }}
        />
      </EditorField>
      <EditorField label="Table" htmlFor="varnholt-table">
        <Select
          inputId="varnholt-table"
          aria-label="Table"
          width={SELECT_WIDTH}
          options={tables}
          value={tableId || null}
          allowCustomValue
          placeholder={app ? 'Choose a table' : 'Choose an application first'}
          onChange={(v) => v.value && onTable(v.value)}
        />
      </EditorField>
    </EditorFieldGroup>
  );
}

interface AgentsPickerProps {
  agents: AsyncState<AgentsAnswer>;
  value: unknown[] | null | undefined;
  variables: Array<SelectableValue<string>>;
  onChange: (v: unknown[] | null) => void;
}

// Groups carry "(group)" in their label, which is also what their chip shows, so a group is
// never mistaken for an agent of a similar name.
export function AgentsPicker({ agents, value, variables, onChange }: AgentsPickerProps) {
  const keys = useMemo(() => (value ?? []).map(agentEntryName), [value]);
  const options = useMemo(() => {
    const out: Array<SelectableValue<string>> = [];
    for (const g of Object.values(agents.value?.groups ?? {})) {
      out.push({ label: `${g.name} (group)`, value: g.name, description: `Group of ${(g.agents ?? []).length} agents`, icon: 'folder' });
    }
    for (const a of Object.values(agents.value?.agents ?? {}).sort((x, y) => x.originnode.localeCompare(y.originnode))) {
      out.push({ label: a.originnode, value: a.originnode, description: a.isOnline ? 'Agent, online' : 'Agent, offline' });
    }
    const listed = [...out, ...variables];
    // An entry the gateway does not list (or not yet) keeps a chip; a typed group still says so.
    for (const e of value ?? []) {
      const key = agentEntryName(e);
      if (!listed.some((o) => o.value === key)) {
        listed.push({ label: agentEntryLabel(e), value: key });
      }
    }
    return listed;
  }, [agents.value, variables, value]);
  return (
    <EditorField label="Agents" tooltip="Agents and agent groups to ask; none asks all" htmlFor="varnholt-agents">
      <MultiSelect
        inputId="varnholt-agents"
        aria-label="Agents"
        width={2 * SELECT_WIDTH + 1}
        isLoading={agents.loading}
        options={options}
        allowCustomValue
        placeholder={agents.error ? 'Agents unavailable' : 'All agents'}
        value={keys}
        onChange={(vs: Array<SelectableValue<string>>) => {
          // Entries that are not names (written elsewhere) keep their original form.
          const byKey = new Map((value ?? []).map((e) => [agentEntryName(e), e]));
          const next = vs.map((v) => byKey.get(v.value ?? '') ?? v.value ?? '');
          onChange(next.length ? next : null);
        }}
      />
    </EditorField>
  );
}
