import React from 'react';

import { QueryEditorProps, SelectableValue } from '@grafana/data';
import { EditorField, EditorRow, EditorRows } from '@grafana/plugin-ui';
import { MultiSelect, Text } from '@grafana/ui';

import type { DataSource } from '../datasource';
import { AnnotationFilter, VarnholtOptions, VarnholtQuery } from '../types';
import { useAgents, useVariableOptions } from './hooks';
import { LoadErrors, withCurrent } from './Fields';

type Props = QueryEditorProps<DataSource, VarnholtQuery, VarnholtOptions>;

// The statuses the gateway gives situation events; others it sends can be typed in.
const STATUSES = ['Open', 'Acknowledged', 'Closed'].map((s): SelectableValue<string> => ({ label: s, value: s }));

// Situation events as annotations: each event at its time, named by the situation, its result
// as the text, status, type and agent as tags. The filter narrows them to some agents or
// monitoring servers and some statuses.
export function AnnotationEditor({ datasource, query, onChange }: Props) {
  const filter = query.annotationFilter ?? {};
  const agents = useAgents(datasource, '', '', true);
  const variables = useVariableOptions();
  const nodeOptions = React.useMemo(() => {
    const out: Array<SelectableValue<string>> = Object.values(agents.value?.agents ?? {})
      .map((a) => a.originnode)
      .sort()
      .map((n) => ({ label: n, value: n, description: 'Agent' }));
    return out;
  }, [agents.value]);
  const set = (patch: Partial<AnnotationFilter>) => {
    const next: AnnotationFilter = { ...filter, ...patch };
    for (const k of ['nodes', 'statuses'] as const) {
      if (!next[k]?.length) {
        delete next[k];
      }
    }
    onChange({ ...query, queryType: 'situations', annotationFilter: Object.keys(next).length ? next : undefined });
  };
  const values = (vs: Array<SelectableValue<string>>) => vs.map((v) => v.value ?? '').filter((v) => v !== '');
  return (
    <EditorRows>
      <Text color="secondary" element="p">
        Each situation event becomes an annotation at its time: the situation&apos;s name as the title, its result as the text, and its
        status, type and agent as tags.
      </Text>
      <LoadErrors loads={[{ what: 'agents', state: agents }]} />
      <EditorRow>
        <EditorField label="Nodes" tooltip="Agents or monitoring servers whose events are shown; none shows all" htmlFor="varnholt-anno-nodes">
          <MultiSelect
            inputId="varnholt-anno-nodes"
            aria-label="Nodes"
            width={40}
            isLoading={agents.loading}
            options={withCurrent([...nodeOptions, ...variables], filter.nodes ?? [])}
            value={filter.nodes ?? []}
            allowCustomValue
            placeholder="All nodes"
            onChange={(vs: Array<SelectableValue<string>>) => set({ nodes: values(vs) })}
          />
        </EditorField>
        <EditorField label="Status" tooltip="Event statuses shown; none shows all" htmlFor="varnholt-anno-status">
          <MultiSelect
            inputId="varnholt-anno-status"
            aria-label="Status"
            width={30}
            options={withCurrent(STATUSES, filter.statuses ?? [])}
            value={filter.statuses ?? []}
            allowCustomValue
            placeholder="All statuses"
            onChange={(vs: Array<SelectableValue<string>>) => set({ statuses: values(vs) })}
          />
        </EditorField>
      </EditorRow>
    </EditorRows>
  );
}
