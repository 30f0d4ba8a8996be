import React from 'react';

import { QueryEditorProps } from '@grafana/data';
import { InlineField, InlineFieldRow, RadioButtonGroup, Stack, Text } from '@grafana/ui';

import { DataSource } from '../datasource';
import { isRunnable, metricsParams, QUERY_TYPES, queryTypeOf, timeSeriesParams, withQueryType } from '../query';
import { QueryType, VarnholtOptions, VarnholtQuery } from '../types';
import { MetricsEditor } from './MetricsEditor';
import { LABEL_WIDTH } from './Pickers';
import { TimeSeriesEditor } from './TimeSeriesEditor';

type Props = QueryEditorProps<DataSource, VarnholtQuery, VarnholtOptions>;

export function QueryEditor({ datasource, query, onChange, onRunQuery }: Props) {
  const type = queryTypeOf(query);
  const change = (q: VarnholtQuery) => {
    onChange(q);
    if (isRunnable(q)) {
      onRunQuery();
    }
  };
  return (
    <Stack direction="column" gap={0}>
      <InlineFieldRow>
        <InlineField label="Query type" labelWidth={LABEL_WIDTH}>
          <RadioButtonGroup<QueryType>
            options={QUERY_TYPES}
            value={type}
            onChange={(t) => change(withQueryType(query, t))}
          />
        </InlineField>
      </InlineFieldRow>
      {type === 'metrics' && (
        <MetricsEditor
          ds={datasource}
          params={metricsParams(query)}
          onChange={(p) => change({ ...query, queryType: 'metrics', tesselParams: p })}
        />
      )}
      {type === 'time-series' && (
        <TimeSeriesEditor
          ds={datasource}
          params={timeSeriesParams(query)}
          onChange={(p) => change({ ...query, queryType: 'time-series', tesselParams: p })}
        />
      )}
      {type === 'situations' && (
        <Text color="secondary" element="p">
          Lists the current situation events of every monitoring server; there is nothing to choose.
        </Text>
      )}
    </Stack>
  );
}
