import React, { useRef } from 'react';

import { QueryEditorProps } from '@grafana/data';
import { EditorField, EditorRow, EditorRows } from '@grafana/plugin-ui';
import { RadioButtonGroup, Text } from '@grafana/ui';

import type { DataSource } from '../datasource';
import { incompleteParts, metricsParams, QUERY_TYPES, queryTypeOf, requestKey, timeSeriesParams, withQueryType } from '../query';
import { QueryType, VarnholtOptions, VarnholtQuery } from '../types';
import { VariablesDatalist } from './Fields';
import { useVariableOptions } from './hooks';
import { MetricsEditor } from './MetricsEditor';
import { TimeSeriesEditor } from './TimeSeriesEditor';

type Props = QueryEditorProps<DataSource, VarnholtQuery, VarnholtOptions>;

export function QueryEditor({ datasource, query, onChange, onRunQuery }: Props) {
  const type = queryTypeOf(query);
  const variables = useVariableOptions();
  const incomplete = incompleteParts(query);
  // What the last change would send; a change that sends the same (a row added blank, or
  // removed while still blank) does not run the query again.
  const sent = useRef<string | null>(null);
  const change = (q: VarnholtQuery) => {
    onChange(q);
    if (incompleteParts(q).length) {
      return;
    }
    const form = requestKey(q);
    if (form !== sent.current) {
      sent.current = form;
      onRunQuery();
    }
  };
  return (
    <EditorRows>
      <VariablesDatalist options={variables} />
      <EditorRow>
        <EditorField label="Query type">
          <RadioButtonGroup<QueryType> options={QUERY_TYPES} value={type} onChange={(t) => change(withQueryType(query, t))} />
        </EditorField>
      </EditorRow>
      {type === 'metrics' && (
        <MetricsEditor
          ds={datasource}
          params={metricsParams(query)}
          variables={variables}
          onChange={(p) => change({ ...query, queryType: 'metrics', tesselParams: p })}
        />
      )}
      {type === 'time-series' && (
        <TimeSeriesEditor
          ds={datasource}
          params={timeSeriesParams(query)}
          legend={query.legendFormat}
          variables={variables}
          onChange={(p) => change({ ...query, queryType: 'time-series', tesselParams: p })}
          onLegend={(legendFormat) => {
            const { legendFormat: _old, ...rest } = query;
            change(legendFormat === undefined ? rest : { ...rest, legendFormat });
          }}
        />
      )}
      {type === 'situations' && (
        <Text color="secondary" element="p">
          Lists the current situation events of every monitoring server; there is nothing to choose.
        </Text>
      )}
      {incomplete.length > 0 && (
        <div data-testid="incomplete-hint">
          <Text color="secondary" italic element="p">
            Not run yet; still to finish: {incomplete.join(', ')}.
          </Text>
        </div>
      )}
    </EditorRows>
  );
}
