import React, { useMemo } from 'react';

import { QueryEditorProps, SelectableValue } from '@grafana/data';
import { EditorField, EditorRow, EditorRows } from '@grafana/plugin-ui';
import { RadioButtonGroup, Select } from '@grafana/ui';

import type { DataSource } from '../datasource';
import { affinityOf, columnOptions, findApplication } from '../metadata';
import { VariableKind, VarnholtOptions, VarnholtQuery, VarnholtVariableQuery } from '../types';
import { LoadErrors, withCurrent } from './Fields';
import { useApplications, useTable, useVariableOptions } from './hooks';
import { SELECT_WIDTH } from './Pickers';

type Props = QueryEditorProps<DataSource, VarnholtQuery, VarnholtOptions, VarnholtVariableQuery>;

const KINDS: Array<SelectableValue<VariableKind>> = [
  { value: 'applications', label: 'Applications', description: 'Values are affinity ids, shown by name' },
  { value: 'tables', label: 'Tables', description: 'The tables of one application' },
  { value: 'agents', label: 'Agents', description: 'The agents of one application' },
  { value: 'groups', label: 'Agent groups', description: 'The agent groups of one application' },
  { value: 'values', label: 'Column values', description: 'The distinct values of one column of a table' },
];

export function VariableQueryEditor({ datasource, query, onChange }: Props) {
  const kind = query.kind ?? 'applications';
  const apps = useApplications(datasource);
  const variables = useVariableOptions();
  const app = findApplication(apps.value, datasource.resolve(query.affinityId ?? ''));
  const table = useTable(datasource, kind === 'values' ? query.tableId : undefined);
  const appOptions = useMemo(
    () =>
      withCurrent(
        [...(apps.value ?? []).map((a): SelectableValue<string> => ({ label: a.applicationName || a.applicationCode, value: affinityOf(a) })), ...variables],
        [query.affinityId]
      ),
    [apps.value, variables, query.affinityId]
  );
  const tableOptions = useMemo(
    () =>
      withCurrent(
        [...(app?.tables ?? []).map((t): SelectableValue<string> => ({ label: t.name || t.id, value: t.id, description: t.id })), ...variables],
        [query.tableId]
      ),
    [app, variables, query.tableId]
  );
  const cols = useMemo(() => withCurrent([...columnOptions(table.value), ...variables], [query.columnId]), [table.value, variables, query.columnId]);
  const set = (patch: Partial<VarnholtVariableQuery>) => onChange({ ...query, ...patch });
  const needsApp = kind !== 'applications';
  return (
    <EditorRows>
      <LoadErrors
        loads={[
          { what: 'applications', state: apps },
          { what: `table ${query.tableId ?? ''}`, state: table },
        ]}
      />
      <EditorRow>
        <EditorField label="Values">
          <RadioButtonGroup<VariableKind> options={KINDS} value={kind} onChange={(k) => onChange({ refId: query.refId, kind: k, affinityId: query.affinityId })} />
        </EditorField>
      </EditorRow>
      {needsApp && (
        <EditorRow>
          <EditorField label="Application" htmlFor="varnholt-var-application">
            <Select
              inputId="varnholt-var-application"
              aria-label="Application"
              width={SELECT_WIDTH}
              isLoading={apps.loading}
              options={appOptions}
              value={query.affinityId || null}
              allowCustomValue
              placeholder={kind === 'agents' || kind === 'groups' ? 'All applications' : 'Choose an application'}
              isClearable={kind === 'agents' || kind === 'groups'}
              onChange={(v: SelectableValue<string> | null) => {
                const a = (apps.value ?? []).find((x) => affinityOf(x) === v?.value);
                set({ affinityId: v?.value || undefined, productCode: a?.productCode, tableId: undefined, columnId: undefined });
              }}
            />
          </EditorField>
          {kind === 'values' && (
            <>
              <EditorField label="Table" htmlFor="varnholt-var-table">
                <Select
                  inputId="varnholt-var-table"
                  aria-label="Table"
                  width={SELECT_WIDTH}
                  options={tableOptions}
                  value={query.tableId || null}
                  allowCustomValue
                  placeholder="Choose a table"
                  onChange={(v) => set({ tableId: v.value, columnId: undefined })}
                />
              </EditorField>
              <EditorField label="Column" htmlFor="varnholt-var-column">
                <Select
                  inputId="varnholt-var-column"
                  aria-label="Column"
                  width={SELECT_WIDTH}
                  isLoading={table.loading}
                  options={cols}
                  value={query.columnId || null}
                  allowCustomValue
                  placeholder="Choose a column"
                  onChange={(v) => set({ columnId: v.value })}
                />
              </EditorField>
            </>
          )}
        </EditorRow>
      )}
    </EditorRows>
  );
}
