import React from 'react';

import { QueryEditorHelpProps } from '@grafana/data';
import { Button, Stack, Text } from '@grafana/ui';

import { VarnholtQuery } from '../types';

interface Example {
  title: string;
  text: string;
  query: Omit<VarnholtQuery, 'refId'>;
}

const EXAMPLES: Example[] = [
  {
    title: 'Metrics: rows of one table',
    text:
      'Pick an application and one of its tables, then add columns; an aggregation on a column (AVG, MAX, COUNT, …) aggregates it, ' +
      'with Group by naming the columns that stay apart and Having filtering on the aggregated values. Agents narrows the rows to ' +
      'some agents or agent groups; none asks all. History, where the table keeps it, reads the dashboard’s time range instead of ' +
      'the current values.',
    query: {
      queryType: 'metrics',
      tesselParams: {
        queryType: 'metrics',
        applicationCode: 'HO',
        affinityId: '%LWD.LINUX_OS',
        tableId: 'HOSTCPU',
        columns: [{ id: 'ORIGINNODE' }, { id: 'USERCPU', aggregationFunction: 'MAX' }],
        groupBy: ['ORIGINNODE'],
      },
    },
  },
  {
    title: 'Time series: values over time',
    text:
      'Pick numeric value columns and the functions applied within each interval. Labels tell series apart: the agent column ' +
      '(ORIGINNODE) gives one series set per agent. The interval is the panel’s own (at least one minute) unless minutes are given. ' +
      'Legend: empty shows the label values; a template such as {{ORIGINNODE}} {{__value}} names each series.',
    query: {
      queryType: 'time-series',
      tesselParams: { queryType: 'time-series', affinityId: '%LWD.LINUX_OS', tableId: 'HOSTCPU', columns: ['USERCPU'], aggregationFunctions: ['AVG'], labels: ['ORIGINNODE'] },
    },
  },
  {
    title: 'Situations: the current events',
    text: 'Lists the situation events of every monitoring server as a table. As an annotation query it marks each event on the time axis.',
    query: { queryType: 'situations' },
  },
];

export function QueryHelp({ onClickExample, query }: QueryEditorHelpProps<VarnholtQuery>) {
  return (
    <Stack direction="column" gap={2}>
      {EXAMPLES.map((e) => (
        <div key={e.title}>
          <Text element="h5">{e.title}</Text>
          <Text element="p" color="secondary">
            {e.text}
          </Text>
          <Button size="sm" variant="secondary" onClick={() => onClickExample({ ...e.query, refId: query.refId } as VarnholtQuery)}>
            Use this example
          </Button>
        </div>
      ))}
      <Text element="p" color="secondary">
        Dashboard variables ($name) can stand in every picker and text field; a variable with several values in Agents asks each of them.
      </Text>
    </Stack>
  );
}
