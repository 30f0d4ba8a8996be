import React, { useEffect, useMemo, useRef } from 'react';

import { SelectableValue } from '@grafana/data';
import { EditorField, EditorRow } from '@grafana/plugin-ui';
import { MultiSelect } from '@grafana/ui';

import type { DataSource } from '../datasource';
import { columnList, columnOptions, findApplication } from '../metadata';
import { AGGREGATION_FUNCTIONS, dropUndefined, isNumericType } from '../query';
import { TimeSeriesParams } from '../types';
import { CommitInput, LoadErrors, withCurrent } from './Fields';
import { useAgents, useApplications, useTable } from './hooks';
import { FilterEditor, OrderByEditor } from './Lists';
import { AgentsPicker, SELECT_WIDTH, TablePicker } from './Pickers';

interface Props {
  ds: DataSource;
  params: TimeSeriesParams;
  legend: string | undefined;
  variables: Array<SelectableValue<string>>;
  onChange: (p: TimeSeriesParams) => void;
  onLegend: (legend: string | undefined) => void;
}

const names = (vs: Array<SelectableValue<string>>) => {
  const l = vs.map((v) => v.value ?? '');
  return l.length ? l : null;
};

const fnOptions = AGGREGATION_FUNCTIONS.map((f): SelectableValue<string> => ({ label: f, value: f }));

export function TimeSeriesEditor({ ds, params, legend, variables, onChange, onLegend }: Props) {
  const apps = useApplications(ds);
  const app = findApplication(apps.value, ds.resolve(params.affinityId ?? ''));
  const table = useTable(ds, params.tableId);
  const agents = useAgents(ds, app?.productCode ?? table.value?.productCode ?? '', params.affinityId ?? '');
  const meta = useMemo(() => columnList(table.value), [table.value]);
  // Only numbers can be averaged or summed, so value columns are the numeric ones.
  const metricCols = useMemo(() => {
    const numeric = new Set(meta.filter((c) => isNumericType(c.type)).map((c) => c.id));
    return columnOptions(table.value, (c) => c.timeSeriesRole === 'metric').filter((o) => numeric.has(o.value ?? ''));
  }, [table.value, meta]);
  const labelCols = useMemo(() => columnOptions(table.value, (c) => c.timeSeriesRole === 'label'), [table.value]);
  const tableOptions = useMemo(
    () => (app?.tables ?? []).map((t): SelectableValue<string> => ({ label: t.name || t.id, value: t.id, description: t.id })),
    [app]
  );
  const set = (patch: Partial<TimeSeriesParams>) => onChange(dropUndefined({ ...params, ...patch }));

  // After the user picks a table, the agent column (when the table has one) becomes the first
  // label, since one series set per agent is what most panels show. Only a pick does this, so a
  // saved query always reads back as it was written.
  // A ref, not state: the pending pick is only read once the table's metadata arrives, and
  // clearing it must not render again.
  const suggestFor = useRef<string | null>(null);
  useEffect(() => {
    const pending = suggestFor.current;
    if (!pending || table.value?.id !== pending || params.tableId !== pending) {
      return;
    }
    suggestFor.current = null;
    const agentColumn = columnList(table.value).find((c) => c.id.toUpperCase() === 'ORIGINNODE');
    if (agentColumn && !params.labels?.length) {
      onChange({ ...params, labels: [agentColumn.id] });
    }
  }, [table.value, params, onChange]);
  const int = (t: string) => (t.trim() === '' ? 0 : Math.trunc(Number(t)) || 0);
  const interval = params.aggregationIntervalMinutes;

  return (
    <>
      <LoadErrors
        loads={[
          { what: 'applications', state: apps },
          { what: `table ${params.tableId ? ds.resolve(params.tableId) : ''}`, state: table },
          { what: 'agents', state: agents },
        ]}
      />
      <EditorRow>
        <TablePicker
          apps={apps}
          app={app}
          saved={{ affinityId: params.affinityId }}
          tableId={params.tableId}
          tableOptions={tableOptions}
          variables={variables}
          onApplication={(a) =>
            onChange(dropUndefined({ queryType: 'time-series', affinityId: a.affinityEntity?.id ?? a.id, aggregationIntervalMinutes: interval }))
          }
          onApplicationVariable={(name) => onChange(dropUndefined({ queryType: 'time-series', affinityId: name, aggregationIntervalMinutes: interval }))}
          onTable={(tableId) => {
            // Columns, labels and filters name columns of the old table, so they go with it.
            suggestFor.current = tableId;
            onChange(
              dropUndefined({
                queryType: 'time-series',
                affinityId: params.affinityId,
                tableId,
                agentsAndGroups: params.agentsAndGroups,
                aggregationIntervalMinutes: interval,
                aggregationFunctions: ['AVG'],
                labels: null,
              })
            );
          }}
        />
      </EditorRow>
      {params.tableId && (
        <>
          <EditorRow>
            <EditorField label="Columns" tooltip="Numeric value columns; each becomes one series per label set" htmlFor="varnholt-ts-columns">
              <MultiSelect
                inputId="varnholt-ts-columns"
                aria-label="Columns"
                width={SELECT_WIDTH}
                isLoading={table.loading}
                options={withCurrent([...metricCols, ...variables], params.columns ?? [])}
                value={params.columns ?? []}
                allowCustomValue
                placeholder="Choose value columns"
                onChange={(vs: Array<SelectableValue<string>>) => set({ columns: names(vs) })}
              />
            </EditorField>
            <EditorField label="Aggregation" tooltip="Functions applied to every column within each interval" htmlFor="varnholt-ts-functions">
              <MultiSelect
                inputId="varnholt-ts-functions"
                aria-label="Aggregation functions"
                width={20}
                options={withCurrent([...fnOptions, ...variables], params.aggregationFunctions ?? [])}
                value={params.aggregationFunctions ?? []}
                allowCustomValue
                placeholder="Raw values"
                onChange={(vs: Array<SelectableValue<string>>) => set({ aggregationFunctions: names(vs) })}
              />
            </EditorField>
            <EditorField
              label="Interval (min)"
              tooltip="Length of one bucket in minutes. Empty: the panel's interval, at least one minute"
              htmlFor="varnholt-ts-interval"
            >
              <CommitInput
                id="varnholt-ts-interval"
                aria-label="Interval minutes"
                width={14}
                placeholder="Auto"
                value={interval === undefined || interval === null ? '' : String(interval)}
                onCommit={(t) => {
                  const n = Math.trunc(Number(t));
                  if (t.trim() === '') {
                    set({ aggregationIntervalMinutes: undefined });
                  } else if (Number.isFinite(n) && n >= 1) {
                    set({ aggregationIntervalMinutes: n });
                  }
                }}
              />
            </EditorField>
          </EditorRow>
          <EditorRow>
            <EditorField label="Labels" tooltip="Columns that tell series apart; the agent column gives one series set per agent" htmlFor="varnholt-ts-labels">
              <MultiSelect
                inputId="varnholt-ts-labels"
                aria-label="Labels"
                width={SELECT_WIDTH}
                options={withCurrent([...labelCols, ...variables], params.labels ?? [])}
                value={params.labels ?? []}
                allowCustomValue
                placeholder="No labels"
                onChange={(vs: Array<SelectableValue<string>>) => set({ labels: names(vs) })}
              />
            </EditorField>
            <AgentsPicker agents={agents} value={params.agentsAndGroups} variables={variables} onChange={(agentsAndGroups) => set({ agentsAndGroups })} />
          </EditorRow>
          <EditorRow>
            <FilterEditor
              label="Filter"
              tooltip="Conditions on the rows before aggregation"
              columns={labelCols}
              columnMeta={meta}
              variables={variables}
              value={params.filter}
              onChange={(filter) => set({ filter })}
            />
            <OrderByEditor
              columns={labelCols}
              columnMeta={meta}
              variables={variables}
              value={params.orderBy}
              withFunction={true}
              onChange={(orderBy) => set({ orderBy })}
            />
          </EditorRow>
          <EditorRow>
            <EditorField label="Limit" tooltip="Most rows the gateway returns; 0 for its default" htmlFor="varnholt-ts-limit">
              <CommitInput id="varnholt-ts-limit" aria-label="Limit" type="number" width={14} value={String(params.limit ?? 0)} onCommit={(t) => set({ limit: int(t) })} />
            </EditorField>
            <EditorField
              label="Legend"
              tooltip="Empty: the label values (and the value's name where several values are shown). Or a template: {{ORIGINNODE}} for a label, {{__value}} for the value's name"
              htmlFor="varnholt-ts-legend"
            >
              <CommitInput
                id="varnholt-ts-legend"
                aria-label="Legend"
                width={SELECT_WIDTH}
                placeholder="Auto"
                variables
                value={legend ?? ''}
                onCommit={(t) => onLegend(t.trim() === '' ? undefined : t)}
              />
            </EditorField>
          </EditorRow>
        </>
      )}
    </>
  );
}
