import React, { useEffect, useMemo, useState } from 'react';

import { SelectableValue } from '@grafana/data';
import { InlineField, InlineFieldRow, MultiSelect } from '@grafana/ui';

import { DataSource } from '../datasource';
import { DEFAULT_INTERVAL_MINUTES, NUMERIC_TYPES } from '../query';
import { TimeSeriesParams } from '../types';
import { CommitInput, LoadError, withCurrent } from './Fields';
import { FilterEditor, fnOptions, OrderByEditor } from './Lists';
import { AgentsPicker, columnList, columnOptions, findApplication, LABEL_WIDTH, TablePicker, useApplications, useTable } from './Pickers';

interface Props {
  ds: DataSource;
  params: TimeSeriesParams;
  onChange: (p: TimeSeriesParams) => void;
}

const names = (vs: Array<SelectableValue<string>>) => {
  const l = vs.map((v) => v.value ?? '');
  return l.length ? l : null;
};

export function TimeSeriesEditor({ ds, params, onChange }: Props) {
  const apps = useApplications(ds);
  const app = findApplication(apps.value, params.affinityId);
  const table = useTable(ds, params.tableId);
  const meta = useMemo(() => columnList(table.value), [table.value]);
  const metricCols = useMemo(
    () => columnOptions(table.value, (c) => c.timeSeriesRole === 'metric' || NUMERIC_TYPES.has(c.type.toLowerCase())),
    [table.value]
  );
  const labelCols = useMemo(() => columnOptions(table.value, (c) => c.timeSeriesRole === 'label'), [table.value]);
  const set = (patch: Partial<TimeSeriesParams>) => onChange({ ...params, ...patch });

  // After the user picks a table, the agent column (when the table has one) becomes the first
  // label, since one series set per agent is what most panels show. Only a pick does this, so a
  // saved query always reads back as it was written.
  const [suggestFor, setSuggestFor] = useState<string | null>(null);
  useEffect(() => {
    if (!suggestFor || table.value?.id !== suggestFor || params.tableId !== suggestFor) {
      return;
    }
    setSuggestFor(null);
    const agentColumn = columnList(table.value).find((c) => c.id.toUpperCase() === 'ORIGINNODE');
    if (agentColumn && !params.labels?.length) {
      onChange({ ...params, labels: [agentColumn.id] });
    }
  }, [suggestFor, table.value, params, onChange]);
  const int = (t: string) => (t.trim() === '' ? 0 : Math.trunc(Number(t)) || 0);

  return (
    <>
      <TablePicker
        apps={apps}
        app={app}
        saved={{ affinityId: params.affinityId }}
        tableId={params.tableId}
        onApplication={(a) =>
          onChange({
            queryType: 'time-series',
            affinityId: a.affinityEntity?.id ?? a.id,
            aggregationIntervalMinutes: params.aggregationIntervalMinutes ?? DEFAULT_INTERVAL_MINUTES,
          })
        }
        onTable={(tableId) => {
          // Columns, labels and filters name columns of the old table, so they go with it.
          setSuggestFor(tableId);
          onChange({
            queryType: 'time-series',
            affinityId: params.affinityId,
            tableId,
            agentsAndGroups: params.agentsAndGroups,
            aggregationIntervalMinutes: params.aggregationIntervalMinutes ?? DEFAULT_INTERVAL_MINUTES,
            aggregationFunctions: ['AVG'],
            labels: null,
          });
        }}
      />
      {params.tableId && <LoadError what={`table ${params.tableId}`} error={table.error} />}
      {params.tableId && (
        <>
          <InlineFieldRow>
            <InlineField label="Columns" labelWidth={LABEL_WIDTH} tooltip="Value columns; each becomes one series per label set">
              <MultiSelect
                inputId="varnholt-ts-columns"
                aria-label="Columns"
                width={74}
                isLoading={table.loading}
                options={withCurrent(metricCols, params.columns ?? [])}
                value={params.columns ?? []}
                allowCustomValue
                placeholder="Choose value columns"
                onChange={(vs: Array<SelectableValue<string>>) => set({ columns: names(vs) })}
              />
            </InlineField>
          </InlineFieldRow>
          <InlineFieldRow>
            <InlineField label="Aggregation" labelWidth={LABEL_WIDTH} tooltip="Functions applied to every column within each interval">
              <MultiSelect
                inputId="varnholt-ts-functions"
                aria-label="Aggregation functions"
                width={36}
                options={withCurrent(fnOptions, params.aggregationFunctions ?? [])}
                value={params.aggregationFunctions ?? []}
                allowCustomValue
                placeholder="Raw values"
                onChange={(vs: Array<SelectableValue<string>>) => set({ aggregationFunctions: names(vs) })}
              />
            </InlineField>
            <InlineField label="Interval (min)" labelWidth={16} tooltip="Length of one bucket in minutes">
              <CommitInput
                id="varnholt-ts-interval"
                aria-label="Interval minutes"
                type="number"
                width={10}
                value={String(params.aggregationIntervalMinutes ?? 0)}
                onCommit={(t) => set({ aggregationIntervalMinutes: int(t) })}
              />
            </InlineField>
          </InlineFieldRow>
          <InlineFieldRow>
            <InlineField label="Labels" labelWidth={LABEL_WIDTH} tooltip="Columns that tell series apart; the agent column gives one series set per agent">
              <MultiSelect
                inputId="varnholt-ts-labels"
                aria-label="Labels"
                width={74}
                options={withCurrent(labelCols, params.labels ?? [])}
                value={params.labels ?? []}
                allowCustomValue
                placeholder="No labels"
                onChange={(vs: Array<SelectableValue<string>>) => set({ labels: names(vs) })}
              />
            </InlineField>
          </InlineFieldRow>
          <AgentsPicker
            ds={ds}
            productCode={app?.productCode ?? table.value?.productCode ?? ''}
            affinityId={params.affinityId ?? ''}
            value={params.agentsAndGroups}
            onChange={(agentsAndGroups) => set({ agentsAndGroups })}
          />
          <FilterEditor
            label="Filter"
            tooltip="Conditions on the rows before aggregation"
            columns={labelCols}
            columnMeta={meta}
            value={params.filter}
            onChange={(filter) => set({ filter })}
          />
          <OrderByEditor columns={labelCols} value={params.orderBy} withFunction={true} onChange={(orderBy) => set({ orderBy })} />
          <InlineFieldRow>
            <InlineField label="Limit" labelWidth={LABEL_WIDTH} tooltip="Most rows the gateway returns; 0 for its default">
              <CommitInput aria-label="Limit" type="number" width={12} value={String(params.limit ?? 0)} onCommit={(t) => set({ limit: int(t) })} />
            </InlineField>
          </InlineFieldRow>
        </>
      )}
    </>
  );
}
