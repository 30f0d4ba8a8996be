import { DataQuery, DataSourceJsonData } from '@grafana/data';

// The three query types the backend dispatches on.
export type QueryType = 'metrics' | 'time-series' | 'situations';

export interface FilterClause {
  columnId: string;
  operator: string;
  userDefinedValue?: unknown;
  // The editor's own mark for a variable standing for a number; never sent.
  valueType?: 'number';
}

// A filter node: exactly one member is used by what this editor writes, but queries written by
// hand may combine them, and those are kept as they are.
export interface MetricsQueryFilter {
  or?: MetricsQueryFilter[] | null;
  and?: MetricsQueryFilter[] | null;
  clause?: FilterClause | null;
}

export interface MetricsQueryColumn {
  id: string;
  aggregationFunction?: string | null;
}

export interface OrderBy {
  columnId: string;
  aggregationFunction?: string | null;
  type: string;
}

export interface QueryParma {
  name: string;
  value?: string | null;
  length?: number | null;
}

// One entry of agentsAndGroups: the editor writes agent and group names; anything else a query
// holds is passed through untouched.
export type AgentOrGroup = unknown;

export interface MetricsParams {
  queryType?: string;
  applicationCode?: string;
  affinityId?: string;
  tableId?: string;
  columns?: MetricsQueryColumn[] | null;
  agentsAndGroups?: AgentOrGroup[] | null;
  history?: boolean;
  filter?: { aggregated?: MetricsQueryFilter | null; nonAggregated?: MetricsQueryFilter | null } | null;
  orderBy?: OrderBy[] | null;
  groupBy?: string[] | null;
  parmas?: QueryParma[] | null;
}

export interface TimeSeriesParams {
  queryType?: string;
  affinityId?: string;
  tableId?: string;
  columns?: string[] | null;
  aggregationFunctions?: string[] | null;
  aggregationIntervalMinutes?: number;
  agentsAndGroups?: AgentOrGroup[] | null;
  filter?: MetricsQueryFilter | null;
  labels?: string[] | null;
  orderBy?: OrderBy[] | null;
  limit?: number;
}

export interface VarnholtQuery extends DataQuery {
  queryType?: QueryType;
  tesselParams?: MetricsParams | TimeSeriesParams;
  // The editor's own members, which the backend ignores and the request leaves out: the
  // parameters of the types not shown (so switching back restores them) and the legend.
  keptParams?: { metrics?: MetricsParams; 'time-series'?: TimeSeriesParams };
  legendFormat?: string;
  // Annotations only: which situation events become annotations.
  annotationFilter?: AnnotationFilter;
}

export interface AnnotationFilter {
  // Agent (origin node) or monitoring server names; empty takes all.
  nodes?: string[];
  // Event statuses (Open, Acknowledged, Closed, ...); empty takes all.
  statuses?: string[];
}

// What a dashboard variable of this data source lists.
export type VariableKind = 'applications' | 'tables' | 'agents' | 'groups' | 'values';

export interface VarnholtVariableQuery extends DataQuery {
  kind?: VariableKind;
  // An application's affinity id (tables, agents, groups), a product code (agents, groups).
  affinityId?: string;
  productCode?: string;
  // The table and column whose distinct values are listed (values).
  tableId?: string;
  columnId?: string;
}

export interface VarnholtOptions extends DataSourceJsonData {
  oauthPassThru?: boolean;
  basicAuthUser?: string;
  tlsAuth?: boolean;
  tlsAuthWithCACert?: boolean;
  tlsSkipVerify?: boolean;
  serverName?: string;
  timeout?: number;
  dialTimeout?: number;
}

export interface VarnholtSecureOptions {
  basicAuthPassword?: string;
  tlsCACert?: string;
  tlsClientCert?: string;
  tlsClientKey?: string;
}

// Records the resource routes answer with (as the gateway names their members).
export interface AffinityEntity {
  id: string;
  displayText: string;
  productCode: string;
  symbol: string;
}

export interface ApplicationTable {
  id: string;
  name: string;
  historyCollectionEligibility: string;
}

export interface Application {
  applicationCode: string;
  applicationName: string;
  productCode: string;
  id: string;
  version: number;
  tables: ApplicationTable[] | null;
  affinityEntity: AffinityEntity;
}

export interface ColumnMetadata {
  id: string;
  name: string;
  description: string;
  type: string;
  unit: string;
  timeSeriesRole: string;
}

export interface TableMetadata {
  id: string;
  name: string;
  description: string;
  productCode: string;
  applicationCode: string;
  columns: Record<string, ColumnMetadata> | null;
  affinityEntity: AffinityEntity;
}

export interface Agent {
  originnode: string;
  isOnline: boolean;
  productCode: string;
}

export interface Group {
  name: string;
  agents: string[] | null;
}

export interface AgentsAnswer {
  agents: Record<string, Agent> | null;
  groups: Record<string, Group> | null;
  unsupportedAgents: Record<string, Agent> | null;
}
