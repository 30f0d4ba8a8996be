import React from 'react';

import { SelectableValue } from '@grafana/data';
import { Alert, Button, IconButton, InlineField, InlineFieldRow, Select } from '@grafana/ui';

import {
  AGGREGATION_FUNCTIONS,
  clauseText,
  clauseValue,
  filterFromClauses,
  FILTER_OPERATORS,
  ORDER_TYPES,
  simpleClauses,
} from '../query';
import { ColumnMetadata, FilterClause, MetricsQueryFilter, OrderBy, QueryParma } from '../types';
import { CommitInput, withCurrent } from './Fields';
import { LABEL_WIDTH } from './Pickers';

const fnOptions: Array<SelectableValue<string>> = AGGREGATION_FUNCTIONS.map((f) => ({ label: f, value: f }));
const opOptions: Array<SelectableValue<string>> = FILTER_OPERATORS.map((o) => ({ label: o, value: o }));
const orderOptions: Array<SelectableValue<string>> = ORDER_TYPES.map((o) => ({ label: o, value: o }));

function replaceAt<T>(list: T[], i: number, v: T): T[] {
  return list.map((x, j) => (j === i ? v : x));
}

interface FilterProps {
  label: string;
  tooltip: string;
  columns: Array<SelectableValue<string>>;
  columnMeta: ColumnMetadata[];
  value: MetricsQueryFilter | null | undefined;
  onChange: (f: MetricsQueryFilter | null) => void;
}

// Clauses joined by AND. A filter of another shape (OR, nesting) is shown and kept unchanged
// until the user clears it.
export function FilterEditor({ label, tooltip, columns, columnMeta, value, onChange }: FilterProps) {
  const clauses = simpleClauses(value);
  const slug = label.toLowerCase().replace(/\W+/g, '-');
  if (clauses === null) {
    return (
      <InlineFieldRow>
        <InlineField label={label} labelWidth={LABEL_WIDTH} tooltip={tooltip}>
          <Alert severity="info" title="This filter was written elsewhere and is kept as it is">
            <pre>{JSON.stringify(value, null, 1)}</pre>
            <Button size="sm" variant="secondary" onClick={() => onChange(null)}>
              Clear filter
            </Button>
          </Alert>
        </InlineField>
      </InlineFieldRow>
    );
  }
  const typeOf = (id: string) => columnMeta.find((c) => c.id === id)?.type;
  const set = (next: FilterClause[]) => onChange(filterFromClauses(next));
  return (
    <>
      {clauses.map((c, i) => (
        <InlineFieldRow key={i}>
          <InlineField label={i === 0 ? label : 'and'} labelWidth={LABEL_WIDTH} tooltip={i === 0 ? tooltip : undefined}>
            <Select
              aria-label={`${label} column ${i + 1}`}
              width={30}
              options={withCurrent(columns, [c.columnId])}
              value={c.columnId || null}
              allowCustomValue
              onChange={(v) =>
                set(replaceAt(clauses, i, { ...c, columnId: v.value ?? '', userDefinedValue: clauseValue(clauseText(c.userDefinedValue), typeOf(v.value ?? '')) }))
              }
            />
          </InlineField>
          <Select
            aria-label={`${label} operator ${i + 1}`}
            width={14}
            options={withCurrent(opOptions, [c.operator])}
            value={c.operator || null}
            allowCustomValue
            onChange={(v) => set(replaceAt(clauses, i, { ...c, operator: v.value ?? '' }))}
          />
          <CommitInput
            aria-label={`${label} value ${i + 1}`}
            width={24}
            value={clauseText(c.userDefinedValue)}
            onCommit={(t) => set(replaceAt(clauses, i, { ...c, userDefinedValue: clauseValue(t, typeOf(c.columnId)) }))}
          />
          <IconButton name="trash-alt" tooltip="Remove condition" onClick={() => set(clauses.filter((_, j) => j !== i))} />
        </InlineFieldRow>
      ))}
      <InlineFieldRow>
        <InlineField
          label={clauses.length ? '' : label}
          transparent={clauses.length > 0}
          labelWidth={LABEL_WIDTH}
          tooltip={clauses.length ? undefined : tooltip}
        >
          <Button
            id={`varnholt-add-${slug}`}
            size="sm"
            variant="secondary"
            icon="plus"
            onClick={() => set([...clauses, { columnId: '', operator: '=', userDefinedValue: '' }])}
          >
            Add condition
          </Button>
        </InlineField>
      </InlineFieldRow>
    </>
  );
}

interface OrderProps {
  columns: Array<SelectableValue<string>>;
  value: OrderBy[] | null | undefined;
  withFunction: boolean;
  onChange: (v: OrderBy[] | null) => void;
}

export function OrderByEditor({ columns, value, withFunction, onChange }: OrderProps) {
  const list = value ?? [];
  const set = (next: OrderBy[]) => onChange(next.length ? next : null);
  return (
    <>
      {list.map((o, i) => (
        <InlineFieldRow key={i}>
          <InlineField label={i === 0 ? 'Order by' : 'then'} labelWidth={LABEL_WIDTH}>
            <Select
              aria-label={`Order by column ${i + 1}`}
              width={30}
              options={withCurrent(columns, [o.columnId])}
              value={o.columnId || null}
              allowCustomValue
              onChange={(v) => set(replaceAt(list, i, { ...o, columnId: v.value ?? '' }))}
            />
          </InlineField>
          {withFunction && (
            <Select
              aria-label={`Order by function ${i + 1}`}
              width={20}
              options={withCurrent(fnOptions, [o.aggregationFunction ?? undefined])}
              value={o.aggregationFunction ?? null}
              isClearable
              placeholder="No function"
              onChange={(v) => set(replaceAt(list, i, { ...o, aggregationFunction: v?.value ?? null }))}
            />
          )}
          <Select
            aria-label={`Order by direction ${i + 1}`}
            width={10}
            options={withCurrent(orderOptions, [o.type])}
            value={o.type || null}
            onChange={(v) => set(replaceAt(list, i, { ...o, type: v.value ?? 'asc' }))}
          />
          <IconButton name="trash-alt" tooltip="Remove ordering" onClick={() => set(list.filter((_, j) => j !== i))} />
        </InlineFieldRow>
      ))}
      <InlineFieldRow>
        <InlineField label={list.length ? '' : 'Order by'} transparent={list.length > 0} labelWidth={LABEL_WIDTH}>
          <Button size="sm" variant="secondary" icon="plus" onClick={() => set([...list, { columnId: '', type: 'asc' }])}>
            Add ordering
          </Button>
        </InlineField>
      </InlineFieldRow>
    </>
  );
}

export function ParmasEditor({ value, onChange }: { value: QueryParma[] | null | undefined; onChange: (v: QueryParma[] | null) => void }) {
  const list = value ?? [];
  const set = (next: QueryParma[]) => onChange(next.length ? next : null);
  return (
    <>
      {list.map((p, i) => (
        <InlineFieldRow key={i}>
          <InlineField
            label={i === 0 ? 'Parameters' : ''}
            transparent={i > 0}
            labelWidth={LABEL_WIDTH}
            tooltip={i === 0 ? 'Named parameters the table takes' : undefined}
          >
            <CommitInput aria-label={`Parameter name ${i + 1}`} width={20} placeholder="name" value={p.name ?? ''} onCommit={(t) => set(replaceAt(list, i, { ...p, name: t }))} />
          </InlineField>
          <CommitInput
            aria-label={`Parameter value ${i + 1}`}
            width={30}
            placeholder="value"
            value={p.value ?? ''}
            onCommit={(t) => set(replaceAt(list, i, { ...p, value: t }))}
          />
          <CommitInput
            aria-label={`Parameter length ${i + 1}`}
            type="number"
            width={12}
            placeholder="length"
            value={p.length === null || p.length === undefined ? '' : String(p.length)}
            onCommit={(t) => set(replaceAt(list, i, { ...p, length: t.trim() === '' ? null : Math.trunc(Number(t)) }))}
          />
          <IconButton name="trash-alt" tooltip="Remove parameter" onClick={() => set(list.filter((_, j) => j !== i))} />
        </InlineFieldRow>
      ))}
      <InlineFieldRow>
        <InlineField
          label={list.length ? '' : 'Parameters'}
          transparent={list.length > 0}
          labelWidth={LABEL_WIDTH}
          tooltip={list.length ? undefined : 'Named parameters the table takes'}
        >
          <Button size="sm" variant="secondary" icon="plus" onClick={() => set([...list, { name: '', value: '' }])}>
            Add parameter
          </Button>
        </InlineField>
      </InlineFieldRow>
    </>
  );
}

export { fnOptions };
