import React from 'react';

import { SelectableValue } from '@grafana/data';
import { EditorField } from '@grafana/plugin-ui';
import { Alert, Button, IconButton, Select, Stack } from '@grafana/ui';

import { aggregationsFor, clauseText, clauseWithValue, filterFromClauses, FILTER_OPERATORS, ORDER_TYPES, simpleClauses } from '../query';
import { ColumnMetadata, FilterClause, MetricsQueryColumn, MetricsQueryFilter, OrderBy, QueryParma } from '../types';
import { CommitInput, withCurrent } from './Fields';
import { useRowKeys } from './hooks';
import { SELECT_WIDTH } from './Pickers';

const toOptions = (words: string[]): Array<SelectableValue<string>> => words.map((w) => ({ label: w, value: w }));
const opOptions = toOptions(FILTER_OPERATORS);
const orderOptions = toOptions(ORDER_TYPES);

export function fnOptionsFor(type: string | undefined, variables: Array<SelectableValue<string>>) {
  return [...toOptions(aggregationsFor(type)), ...variables];
}

function replaceAt<T>(list: T[], i: number, v: T): T[] {
  return list.map((x, j) => (j === i ? v : x));
}

const slug = (label: string) => label.toLowerCase().replace(/\W+/g, '-');

function AddButton({ id, label, onClick }: { id?: string; label: string; onClick: () => void }) {
  return (
    <div>
      <Button id={id} size="sm" variant="secondary" icon="plus" onClick={onClick}>
        {label}
      </Button>
    </div>
  );
}

interface ColumnsProps {
  columns: Array<SelectableValue<string>>;
  columnMeta: ColumnMetadata[];
  variables: Array<SelectableValue<string>>;
  loading: boolean;
  value: MetricsQueryColumn[];
  onChange: (v: MetricsQueryColumn[]) => void;
}

export function ColumnsEditor({ columns, columnMeta, variables, loading, value, onChange }: ColumnsProps) {
  const rows = useRowKeys(value.length);
  const typeOf = (id: string) => (columnMeta.length ? columnMeta.find((c) => c.id === id)?.type : undefined);
  return (
    <EditorField label="Columns" tooltip="Columns to return, each optionally aggregated">
      <Stack direction="column" gap={1}>
        {value.map((c, i) => (
          <Stack key={rows.keys[i]} gap={1} alignItems="center">
            <Select
              aria-label={`Column ${i + 1}`}
              width={SELECT_WIDTH}
              isLoading={loading}
              options={withCurrent([...columns, ...variables], [c.id])}
              value={c.id || null}
              allowCustomValue
              placeholder="Choose a column"
              onChange={(v) => {
                // An aggregation the new column's type does not take is dropped with the old column.
                const fn = c.aggregationFunction && aggregationsFor(typeOf(v.value ?? '')).includes(c.aggregationFunction) ? c.aggregationFunction : null;
                onChange(replaceAt(value, i, fn ? { id: v.value ?? '', aggregationFunction: fn } : { id: v.value ?? '' }));
              }}
            />
            <Select
              aria-label={`Aggregation ${i + 1}`}
              width={20}
              options={withCurrent(fnOptionsFor(typeOf(c.id), variables), [c.aggregationFunction])}
              value={c.aggregationFunction ?? null}
              isClearable
              allowCustomValue
              placeholder="No aggregation"
              onChange={(v: SelectableValue<string> | null) =>
                onChange(replaceAt(value, i, v?.value ? { id: c.id, aggregationFunction: v.value } : { id: c.id }))
              }
            />
            <IconButton
              name="trash-alt"
              tooltip="Remove column"
              onClick={() => {
                rows.remove(i);
                onChange(value.filter((_, j) => j !== i));
              }}
            />
          </Stack>
        ))}
        <AddButton id="varnholt-add-column" label="Add column" onClick={() => onChange([...value, { id: '' }])} />
      </Stack>
    </EditorField>
  );
}

interface FilterProps {
  label: string;
  tooltip: string;
  columns: Array<SelectableValue<string>>;
  columnMeta: ColumnMetadata[];
  variables: Array<SelectableValue<string>>;
  value: MetricsQueryFilter | null | undefined;
  onChange: (f: MetricsQueryFilter | null) => void;
}

// Clauses joined by AND. A filter of another shape (OR, nesting) is shown and kept unchanged
// until the user clears it.
export function FilterEditor({ label, tooltip, columns, columnMeta, variables, value, onChange }: FilterProps) {
  const clauses = simpleClauses(value);
  const rows = useRowKeys(clauses?.length ?? 0);
  if (clauses === null) {
    return (
      <EditorField label={label} tooltip={tooltip}>
        <Alert severity="info" title="This filter was written elsewhere and is kept as it is" bottomSpacing={0}>
          <pre>{JSON.stringify(value, null, 1)}</pre>
          <Button size="sm" variant="secondary" onClick={() => onChange(null)}>
            Clear filter
          </Button>
        </Alert>
      </EditorField>
    );
  }
  const typeOf = (id: string) => columnMeta.find((c) => c.id === id)?.type;
  const set = (next: FilterClause[]) => onChange(filterFromClauses(next));
  return (
    <EditorField label={label} tooltip={tooltip}>
      <Stack direction="column" gap={1}>
        {clauses.map((c, i) => (
          <Stack key={rows.keys[i]} gap={1} alignItems="center">
            <Select
              aria-label={`${label} column ${i + 1}`}
              width={SELECT_WIDTH}
              options={withCurrent([...columns, ...variables], [c.columnId])}
              value={c.columnId || null}
              allowCustomValue
              placeholder="Column"
              onChange={(v) => set(replaceAt(clauses, i, clauseWithValue({ ...c, columnId: v.value ?? '' }, clauseText(c.userDefinedValue), typeOf(v.value ?? ''))))}
            />
            <Select
              aria-label={`${label} operator ${i + 1}`}
              width={12}
              options={withCurrent([...opOptions, ...variables], [c.operator])}
              value={c.operator || null}
              allowCustomValue
              onChange={(v) => set(replaceAt(clauses, i, { ...c, operator: v.value ?? '' }))}
            />
            <CommitInput
              aria-label={`${label} value ${i + 1}`}
              width={24}
              placeholder="Value"
              variables
              value={clauseText(c.userDefinedValue)}
              onCommit={(t) => set(replaceAt(clauses, i, clauseWithValue(c, t, typeOf(c.columnId))))}
            />
            <IconButton
              name="trash-alt"
              tooltip="Remove condition"
              onClick={() => {
                rows.remove(i);
                set(clauses.filter((_, j) => j !== i));
              }}
            />
          </Stack>
        ))}
        <AddButton id={`varnholt-add-${slug(label)}`} label="Add condition" onClick={() => set([...clauses, { columnId: '', operator: '=', userDefinedValue: '' }])} />
      </Stack>
    </EditorField>
  );
}

interface OrderProps {
  columns: Array<SelectableValue<string>>;
  columnMeta: ColumnMetadata[];
  variables: Array<SelectableValue<string>>;
  value: OrderBy[] | null | undefined;
  withFunction: boolean;
  onChange: (v: OrderBy[] | null) => void;
}

export function OrderByEditor({ columns, columnMeta, variables, value, withFunction, onChange }: OrderProps) {
  const list = value ?? [];
  const rows = useRowKeys(list.length);
  const set = (next: OrderBy[]) => onChange(next.length ? next : null);
  const typeOf = (id: string) => (columnMeta.length ? columnMeta.find((c) => c.id === id)?.type : undefined);
  return (
    <EditorField label="Order by">
      <Stack direction="column" gap={1}>
        {list.map((o, i) => (
          <Stack key={rows.keys[i]} gap={1} alignItems="center">
            <Select
              aria-label={`Order by column ${i + 1}`}
              width={SELECT_WIDTH}
              options={withCurrent([...columns, ...variables], [o.columnId])}
              value={o.columnId || null}
              allowCustomValue
              placeholder="Column"
              onChange={(v) => set(replaceAt(list, i, { ...o, columnId: v.value ?? '' }))}
            />
            {withFunction && (
              <Select
                aria-label={`Order by function ${i + 1}`}
                width={20}
                options={withCurrent(fnOptionsFor(typeOf(o.columnId), variables), [o.aggregationFunction])}
                value={o.aggregationFunction ?? null}
                isClearable
                placeholder="No function"
                onChange={(v) => set(replaceAt(list, i, { ...o, aggregationFunction: v?.value ?? null }))}
              />
            )}
            <Select
              aria-label={`Order by direction ${i + 1}`}
              width={12}
              options={withCurrent(orderOptions, [o.type])}
              value={o.type || null}
              onChange={(v) => set(replaceAt(list, i, { ...o, type: v.value ?? 'asc' }))}
            />
            <IconButton
              name="trash-alt"
              tooltip="Remove ordering"
              onClick={() => {
                rows.remove(i);
                set(list.filter((_, j) => j !== i));
              }}
            />
          </Stack>
        ))}
        <AddButton label="Add ordering" onClick={() => set([...list, { columnId: '', type: 'asc' }])} />
      </Stack>
    </EditorField>
  );
}

export function ParmasEditor({ value, onChange }: { value: QueryParma[] | null | undefined; onChange: (v: QueryParma[] | null) => void }) {
  const list = value ?? [];
  const rows = useRowKeys(list.length);
  const set = (next: QueryParma[]) => onChange(next.length ? next : null);
  return (
    <EditorField label="Parameters" tooltip="Named parameters the table takes">
      <Stack direction="column" gap={1}>
        {list.map((p, i) => (
          <Stack key={rows.keys[i]} gap={1} alignItems="center">
            <CommitInput
              aria-label={`Parameter name ${i + 1}`}
              prefix="Name"
              width={SELECT_WIDTH}
              value={p.name ?? ''}
              onCommit={(t) => set(replaceAt(list, i, { ...p, name: t }))}
            />
            <CommitInput
              aria-label={`Parameter value ${i + 1}`}
              prefix="Value"
              width={24}
              variables
              value={p.value ?? ''}
              onCommit={(t) => set(replaceAt(list, i, { ...p, value: t }))}
            />
            <CommitInput
              aria-label={`Parameter length ${i + 1}`}
              prefix="Length"
              type="number"
              width={14}
              value={p.length === null || p.length === undefined ? '' : String(p.length)}
              onCommit={(t) => set(replaceAt(list, i, { ...p, length: t.trim() === '' ? null : Math.trunc(Number(t)) }))}
            />
            <IconButton
              name="trash-alt"
              tooltip="Remove parameter"
              onClick={() => {
                rows.remove(i);
                set(list.filter((_, j) => j !== i));
              }}
            />
          </Stack>
        ))}
        <AddButton label="Add parameter" onClick={() => set([...list, { name: '', value: '' }])} />
      </Stack>
    </EditorField>
  );
}
