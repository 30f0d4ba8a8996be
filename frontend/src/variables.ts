import { from, lastValueFrom, Observable } from 'rxjs';

import { createDataFrame, CustomVariableSupport, DataFrame, DataQueryRequest, DataQueryResponse, FieldType } from '@grafana/data';
import { getTemplateSrv } from '@grafana/runtime';

import type { DataSource } from './datasource';
import { VariableQueryEditor } from './components/VariableQueryEditor';
import { VarnholtQuery, VarnholtVariableQuery } from './types';

interface Item {
  text: string;
  value: string;
}

// Dashboard variables of this data source: lists from the same resource routes the query
// editor reads, and the distinct values of a column through an ordinary table query (the
// gateway has no route of its own for them).
export class VarnholtVariableSupport extends CustomVariableSupport<DataSource, VarnholtVariableQuery> {
  editor = VariableQueryEditor;

  constructor(private readonly ds: DataSource) {
    super();
  }

  query(request: DataQueryRequest<VarnholtVariableQuery>): Observable<DataQueryResponse> {
    return from(this.items(request).then((items) => ({ data: [itemsFrame(items)] })));
  }

  private async items(request: DataQueryRequest<VarnholtVariableQuery>): Promise<Item[]> {
    const q = request.targets[0] ?? { refId: 'A' };
    const srv = getTemplateSrv();
    const r = (t: string | undefined) => (t ? srv.replace(t, request.scopedVars) : '');
    switch (q.kind ?? 'applications') {
      case 'applications':
        return (await this.ds.applications()).map((a) => ({ text: a.applicationName || a.applicationCode, value: a.affinityEntity?.id ?? a.id }));
      case 'tables': {
        const affinityId = r(q.affinityId);
        const app = (await this.ds.applications()).find((a) => (a.affinityEntity?.id ?? a.id) === affinityId);
        return (app?.tables ?? []).map((t) => ({ text: t.name || t.id, value: t.id }));
      }
      case 'agents': {
        const answer = await this.ds.agents(r(q.productCode), r(q.affinityId));
        return Object.values(answer.agents ?? {})
          .map((a) => ({ text: a.originnode, value: a.originnode }))
          .sort((x, y) => x.value.localeCompare(y.value));
      }
      case 'groups': {
        const answer = await this.ds.agents(r(q.productCode), r(q.affinityId));
        return Object.values(answer.groups ?? {})
          .map((g) => ({ text: g.name, value: g.name }))
          .sort((x, y) => x.value.localeCompare(y.value));
      }
      case 'values':
        return this.columnValues(request, q);
      default:
        return [];
    }
  }

  private async columnValues(request: DataQueryRequest<VarnholtVariableQuery>, q: VarnholtVariableQuery): Promise<Item[]> {
    if (!q.tableId || !q.columnId) {
      return [];
    }
    const target: VarnholtQuery = {
      refId: 'values',
      queryType: 'metrics',
      tesselParams: { queryType: 'metrics', tableId: q.tableId, columns: [{ id: q.columnId }], groupBy: [q.columnId] },
    };
    const r = await lastValueFrom(this.ds.query({ ...request, targets: [target] } as unknown as DataQueryRequest<VarnholtQuery>));
    const err = r.errors?.[0] ?? r.error;
    if (err) {
      throw new Error(err.message ?? 'query failed');
    }
    const seen = new Set<string>();
    for (const frame of r.data as DataFrame[]) {
      const field = frame.fields.find((f) => f.name === getTemplateSrv().replace(q.columnId, request.scopedVars)) ?? frame.fields[0];
      for (const v of field?.values ?? []) {
        if (v !== null && v !== undefined && v !== '') {
          seen.add(String(v));
        }
      }
    }
    return [...seen].sort((a, b) => a.localeCompare(b, undefined, { numeric: true })).map((v) => ({ text: v, value: v }));
  }
}

function itemsFrame(items: Item[]): DataFrame {
  return createDataFrame({
    fields: [
      { name: 'text', type: FieldType.string, values: items.map((i) => i.text) },
      { name: 'value', type: FieldType.string, values: items.map((i) => i.value) },
    ],
  });
}
