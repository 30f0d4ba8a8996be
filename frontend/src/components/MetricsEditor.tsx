import React, { useMemo } from 'react';

import { SelectableValue } from '@grafana/data';
import { Button, IconButton, InlineField, InlineFieldRow, InlineSwitch, MultiSelect, Select } from '@grafana/ui';

import { DataSource } from '../datasource';
import { historyEligible } from '../query';
import { MetricsParams, MetricsQueryColumn } from '../types';
import { LoadError, withCurrent } from './Fields';
import { FilterEditor, fnOptions, OrderByEditor, ParmasEditor } from './Lists';
import { AgentsPicker, columnList, columnOptions, findApplication, LABEL_WIDTH, TablePicker, useApplications, useTable } from './Pickers';

interface Props {
  ds: DataSource;
  params: MetricsParams;
  onChange: (p: MetricsParams) => void;
}

export function MetricsEditor({ ds, params, onChange }: Props) {
  const apps = useApplications(ds);
  const app = findApplication(apps.value, params.affinityId, params.applicationCode);
  const table = useTable(ds, params.tableId);
  const cols = useMemo(() => columnOptions(table.value), [table.value]);
  const meta = useMemo(() => columnList(table.value), [table.value]);
  const columns = params.columns ?? [];
  const aggregated = columns.some((c) => c.aggregationFunction) || !!params.filter?.aggregated;
  const listed = app?.tables?.find((t) => t.id === params.tableId);
  const historyAllowed = historyEligible(listed?.historyCollectionEligibility);

  const set = (patch: Partial<MetricsParams>) => onChange({ ...params, ...patch });
  const setColumns = (next: MetricsQueryColumn[]) => set({ columns: next });

  return (
    <>
      <TablePicker
        apps={apps}
        app={app}
        saved={{ affinityId: params.affinityId, applicationCode: params.applicationCode }}
        tableId={params.tableId}
        onApplication={(a) =>
          onChange({
            queryType: 'metrics',
            applicationCode: a.applicationCode,
            affinityId: a.affinityEntity?.id ?? a.id,
            agentsAndGroups: a.productCode === app?.productCode ? params.agentsAndGroups : null,
          })
        }
        onTable={(tableId) =>
          // Columns, filters and orderings name columns of the old table, so they go with it.
          onChange({
            queryType: 'metrics',
            applicationCode: params.applicationCode,
            affinityId: params.affinityId,
            tableId,
            agentsAndGroups: params.agentsAndGroups,
            columns: [],
          })
        }
      />
      {params.tableId && <LoadError what={`table ${params.tableId}`} error={table.error} />}
      {params.tableId && (
        <>
          {columns.map((c, i) => (
            <InlineFieldRow key={i}>
              <InlineField
                label={i === 0 ? 'Columns' : ''}
                transparent={i > 0}
                labelWidth={LABEL_WIDTH}
                tooltip={i === 0 ? 'Columns to return, each optionally aggregated' : undefined}
              >
                <Select
                  aria-label={`Column ${i + 1}`}
                  width={36}
                  isLoading={table.loading}
                  options={withCurrent(cols, [c.id])}
                  value={c.id || null}
                  allowCustomValue
                  placeholder="Choose a column"
                  onChange={(v) => setColumns(columns.map((x, j) => (j === i ? { ...x, id: v.value ?? '' } : x)))}
                />
              </InlineField>
              <Select
                aria-label={`Aggregation ${i + 1}`}
                width={22}
                options={withCurrent(fnOptions, [c.aggregationFunction ?? undefined])}
                value={c.aggregationFunction ?? null}
                isClearable
                allowCustomValue
                placeholder="No aggregation"
                onChange={(v: SelectableValue<string> | null) => {
                  const next: MetricsQueryColumn = { id: c.id };
                  if (v?.value) {
                    next.aggregationFunction = v.value;
                  }
                  setColumns(columns.map((x, j) => (j === i ? next : x)));
                }}
              />
              <IconButton name="trash-alt" tooltip="Remove column" onClick={() => setColumns(columns.filter((_, j) => j !== i))} />
            </InlineFieldRow>
          ))}
          <InlineFieldRow>
            <InlineField label={columns.length ? '' : 'Columns'} transparent={columns.length > 0} labelWidth={LABEL_WIDTH}>
              <Button id="varnholt-add-column" size="sm" variant="secondary" icon="plus" onClick={() => setColumns([...columns, { id: '' }])}>
                Add column
              </Button>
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
            columns={cols}
            columnMeta={meta}
            value={params.filter?.nonAggregated}
            onChange={(nonAggregated) => set({ filter: { aggregated: params.filter?.aggregated ?? null, nonAggregated } })}
          />
          {aggregated && (
            <FilterEditor
              label="Having"
              tooltip="Conditions on the aggregated values"
              columns={cols}
              columnMeta={meta}
              value={params.filter?.aggregated}
              onChange={(agg) => set({ filter: { aggregated: agg, nonAggregated: params.filter?.nonAggregated ?? null } })}
            />
          )}
          <InlineFieldRow>
            <InlineField label="Group by" labelWidth={LABEL_WIDTH}>
              <MultiSelect
                aria-label="Group by"
                width={74}
                options={withCurrent(cols, params.groupBy ?? [])}
                value={params.groupBy ?? []}
                allowCustomValue
                placeholder="No grouping"
                onChange={(vs: Array<SelectableValue<string>>) => {
                  const g = vs.map((v) => v.value ?? '');
                  set({ groupBy: g.length ? g : null });
                }}
              />
            </InlineField>
          </InlineFieldRow>
          <OrderByEditor columns={cols} value={params.orderBy} withFunction={aggregated} onChange={(orderBy) => set({ orderBy })} />
          <ParmasEditor value={params.parmas} onChange={(parmas) => set({ parmas })} />
          {(historyAllowed || params.history) && (
            <InlineFieldRow>
              <InlineField label="History" labelWidth={LABEL_WIDTH} tooltip="Read the collected history over the dashboard's time range instead of current values">
                <InlineSwitch id="varnholt-history" value={!!params.history} onChange={(e) => set({ history: e.currentTarget.checked })} />
              </InlineField>
            </InlineFieldRow>
          )}
        </>
      )}
    </>
  );
}
