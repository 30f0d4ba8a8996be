import React, { useMemo } from 'react';

import { SelectableValue } from '@grafana/data';
import { EditorField, EditorRow } from '@grafana/plugin-ui';
import { InlineSwitch, MultiSelect } from '@grafana/ui';

import type { DataSource } from '../datasource';
import { columnList, columnOptions, findApplication } from '../metadata';
import { historyEligible } from '../query';
import { MetricsParams } from '../types';
import { LoadErrors, withCurrent } from './Fields';
import { useAgents, useApplications, useTable } from './hooks';
import { ColumnsEditor, FilterEditor, OrderByEditor, ParmasEditor } from './Lists';
import { AgentsPicker, SELECT_WIDTH, TablePicker } from './Pickers';

interface Props {
  ds: DataSource;
  params: MetricsParams;
  variables: Array<SelectableValue<string>>;
  onChange: (p: MetricsParams) => void;
}

export function MetricsEditor({ ds, params, variables, onChange }: Props) {
  const apps = useApplications(ds);
  const app = findApplication(apps.value, ds.resolve(params.affinityId ?? ''), params.applicationCode && ds.resolve(params.applicationCode));
  const table = useTable(ds, params.tableId);
  const agents = useAgents(ds, app?.productCode ?? table.value?.productCode ?? '', params.affinityId ?? '');
  const cols = useMemo(() => columnOptions(table.value), [table.value]);
  const meta = useMemo(() => columnList(table.value), [table.value]);
  const tableOptions = useMemo(
    () => (app?.tables ?? []).map((t): SelectableValue<string> => ({ label: t.name || t.id, value: t.id, description: t.id })),
    [app]
  );
  const columns = params.columns ?? [];
  const aggregated = columns.some((c) => c.aggregationFunction) || !!params.filter?.aggregated;
  const resolvedTable = params.tableId ? ds.resolve(params.tableId) : '';
  const listed = app?.tables?.find((t) => t.id === resolvedTable);
  const historyAllowed = historyEligible(listed?.historyCollectionEligibility);

  const set = (patch: Partial<MetricsParams>) => onChange({ ...params, ...patch });

  return (
    <>
      <LoadErrors
        loads={[
          { what: 'applications', state: apps },
          { what: `table ${resolvedTable}`, state: table },
          { what: 'agents', state: agents },
        ]}
      />
      <EditorRow>
        <TablePicker
          apps={apps}
          app={app}
          saved={{ affinityId: params.affinityId, applicationCode: params.applicationCode }}
          tableId={params.tableId}
          tableOptions={tableOptions}
          variables={variables}
          onApplication={(a) =>
            onChange({
              queryType: 'metrics',
              applicationCode: a.applicationCode,
              affinityId: a.affinityEntity?.id ?? a.id,
              agentsAndGroups: a.productCode === app?.productCode ? params.agentsAndGroups : null,
            })
          }
          onApplicationVariable={(name) => onChange({ queryType: 'metrics', affinityId: name, agentsAndGroups: params.agentsAndGroups })}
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
        {params.tableId && (historyAllowed || params.history) && (
          <EditorField label="History" tooltip="Read the collected history over the dashboard's time range instead of current values" htmlFor="varnholt-history">
            <InlineSwitch id="varnholt-history" value={!!params.history} onChange={(e) => set({ history: e.currentTarget.checked })} />
          </EditorField>
        )}
      </EditorRow>
      {params.tableId && (
        <>
          <EditorRow>
            <ColumnsEditor
              columns={cols}
              columnMeta={meta}
              variables={variables}
              loading={table.loading}
              value={columns}
              onChange={(next) => set({ columns: next })}
            />
            <AgentsPicker agents={agents} value={params.agentsAndGroups} variables={variables} onChange={(agentsAndGroups) => set({ agentsAndGroups })} />
          </EditorRow>
          <EditorRow>
            <FilterEditor
              label="Filter"
              tooltip="Conditions on the rows before aggregation"
              columns={cols}
              columnMeta={meta}
              variables={variables}
              value={params.filter?.nonAggregated}
              onChange={(nonAggregated) => set({ filter: { aggregated: params.filter?.aggregated ?? null, nonAggregated } })}
            />
            {aggregated && (
              <FilterEditor
                label="Having"
                tooltip="Conditions on the aggregated values"
                columns={cols}
                columnMeta={meta}
                variables={variables}
                value={params.filter?.aggregated}
                onChange={(agg) => set({ filter: { aggregated: agg, nonAggregated: params.filter?.nonAggregated ?? null } })}
              />
            )}
          </EditorRow>
          <EditorRow>
            <EditorField label="Group by" htmlFor="varnholt-group-by">
              <MultiSelect
                inputId="varnholt-group-by"
                aria-label="Group by"
                width={SELECT_WIDTH}
                options={withCurrent([...cols, ...variables], params.groupBy ?? [])}
                value={params.groupBy ?? []}
                allowCustomValue
                placeholder="No grouping"
                onChange={(vs: Array<SelectableValue<string>>) => {
                  const g = vs.map((v) => v.value ?? '');
                  set({ groupBy: g.length ? g : null });
                }}
              />
            </EditorField>
            <OrderByEditor
              columns={cols}
              columnMeta={meta}
              variables={variables}
              value={params.orderBy}
              withFunction={aggregated}
              onChange={(orderBy) => set({ orderBy })}
            />
          </EditorRow>
          <EditorRow>
            <ParmasEditor value={params.parmas} onChange={(parmas) => set({ parmas })} />
          </EditorRow>
        </>
      )}
    </>
  );
}
