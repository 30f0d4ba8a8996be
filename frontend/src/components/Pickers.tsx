import React, { useMemo } from 'react';

import { SelectableValue } from '@grafana/data';
import { InlineField, InlineFieldRow, MultiSelect, Select } from '@grafana/ui';

import { DataSource } from '../datasource';
import { agentEntryLabel } from '../query';
import { Application, ColumnMetadata, TableMetadata } from '../types';
import { LoadError, withCurrent } from './Fields';
import { AsyncState, useAsync } from './useAsync';

export const LABEL_WIDTH = 20;

export function useApplications(ds: DataSource): AsyncState<Application[]> {
  return useAsync(() => ds.applications(), [ds]);
}

export function useTable(ds: DataSource, tableId: string | undefined): AsyncState<TableMetadata> {
  // A table id holding a template variable names no table the gateway knows yet.
  const real = !!tableId && !tableId.includes('$');
  return useAsync(() => ds.table(tableId!), [ds, tableId], real);
}

export function findApplication(apps: Application[] | undefined, affinityId?: string, applicationCode?: string) {
  if (!apps) {
    return undefined;
  }
  return (
    apps.find((a) => a.affinityEntity?.id === affinityId && (!applicationCode || a.applicationCode === applicationCode)) ??
    apps.find((a) => !!applicationCode && a.applicationCode === applicationCode)
  );
}

export function columnList(table: TableMetadata | undefined): ColumnMetadata[] {
  return table?.columns ? Object.values(table.columns) : [];
}

export function columnOptions(table: TableMetadata | undefined, prefer?: (c: ColumnMetadata) => boolean) {
  const cols = columnList(table);
  const sorted = prefer ? [...cols.filter(prefer), ...cols.filter((c) => !prefer(c))] : cols;
  return sorted.map(
    (c): SelectableValue<string> => ({
      label: c.name && c.name !== c.id ? `${c.name} (${c.id})` : c.id,
      value: c.id,
      description: [c.type, c.unit, c.description].filter((s) => !!s).join(' · '),
    })
  );
}

interface TablePickerProps {
  apps: AsyncState<Application[]>;
  app?: Application;
  // What the query names when no listed application matches it (list unavailable, or an
  // application the gateway no longer lists).
  saved?: { affinityId?: string; applicationCode?: string };
  tableId?: string;
  onApplication: (app: Application) => void;
  onTable: (tableId: string) => void;
}

export function TablePicker({ apps, app, saved, tableId, onApplication, onTable }: TablePickerProps) {
  const savedValue = app ? undefined : saved?.affinityId || saved?.applicationCode;
  const appOptions = useMemo(() => {
    const out = (apps.value ?? []).map(
      (a): SelectableValue<string> => ({
        label: a.applicationName || a.applicationCode,
        value: a.affinityEntity?.id ?? a.id,
        description: `${a.applicationCode} · ${a.affinityEntity?.id ?? ''}`,
      })
    );
    if (savedValue) {
      out.push({ label: saved?.applicationCode || savedValue, value: savedValue, description: saved?.affinityId });
    }
    return out;
  }, [apps.value, savedValue, saved?.applicationCode, saved?.affinityId]);
  const tableOptions = useMemo(
    () =>
      withCurrent(
        (app?.tables ?? []).map((t): SelectableValue<string> => ({ label: t.name || t.id, value: t.id, description: t.id })),
        [tableId]
      ),
    [app, tableId]
  );
  return (
    <>
      <InlineFieldRow>
        <InlineField label="Application" labelWidth={LABEL_WIDTH} tooltip="The monitored product whose tables are listed">
          <Select
            inputId="varnholt-application"
            aria-label="Application"
            width={36}
            isLoading={apps.loading}
            options={appOptions}
            value={app ? (app.affinityEntity?.id ?? app.id) : (savedValue ?? null)}
            placeholder={apps.loading ? 'Loading applications…' : apps.error ? 'Applications unavailable' : 'Choose an application'}
            onChange={(v) => {
              const a = (apps.value ?? []).find((x) => (x.affinityEntity?.id ?? x.id) === v.value);
              if (a) {
                onApplication(a);
              }
            }}
          />
        </InlineField>
        <InlineField label="Table" labelWidth={10}>
          <Select
            inputId="varnholt-table"
            aria-label="Table"
            width={36}
            options={tableOptions}
            value={tableId || null}
            allowCustomValue
            placeholder={app ? 'Choose a table' : 'Choose an application first'}
            onChange={(v) => v.value && onTable(v.value)}
          />
        </InlineField>
      </InlineFieldRow>
      <LoadError what="applications" error={apps.error} />
    </>
  );
}

interface AgentsPickerProps {
  ds: DataSource;
  productCode: string;
  affinityId: string;
  value: unknown[] | null | undefined;
  onChange: (v: unknown[] | null) => void;
}

export function AgentsPicker({ ds, productCode, affinityId, value, onChange }: AgentsPickerProps) {
  const state = useAsync(() => ds.agents(productCode, affinityId), [ds, productCode, affinityId], !!(productCode || affinityId));
  const entries = value ?? [];
  const options = useMemo(() => {
    const out: Array<SelectableValue<string>> = [];
    for (const g of Object.values(state.value?.groups ?? {})) {
      out.push({ label: g.name, value: g.name, description: `group of ${(g.agents ?? []).length} agents` });
    }
    for (const a of Object.values(state.value?.agents ?? {}).sort((x, y) => x.originnode.localeCompare(y.originnode))) {
      out.push({ label: a.originnode, value: a.originnode, description: a.isOnline ? 'online' : 'offline' });
    }
    return withCurrent(out, entries.map(agentEntryLabel));
  }, [state.value, entries]);
  return (
    <>
      <InlineFieldRow>
        <InlineField label="Agents" labelWidth={LABEL_WIDTH} tooltip="Agents and agent groups to ask; none asks all">
          <MultiSelect
            inputId="varnholt-agents"
            aria-label="Agents"
            width={74}
            isLoading={state.loading}
            options={options}
            allowCustomValue
            placeholder={state.error ? 'Agents unavailable' : 'All agents'}
            value={entries.map(agentEntryLabel)}
            onChange={(vs: Array<SelectableValue<string>>) => {
              // Entries that are not names (written elsewhere) keep their original form.
              const byLabel = new Map(entries.map((e) => [agentEntryLabel(e), e]));
              const next = vs.map((v) => byLabel.get(v.value ?? '') ?? v.value ?? '');
              onChange(next.length ? next : null);
            }}
          />
        </InlineField>
      </InlineFieldRow>
      <LoadError what="agents" error={state.error} />
    </>
  );
}
