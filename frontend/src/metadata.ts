// Reading the gateway's metadata records for the pickers.
import { SelectableValue } from '@grafana/data';

import { Application, ColumnMetadata, TableMetadata } from './types';

export const affinityOf = (a: Application) => a.affinityEntity?.id ?? a.id;

export function findApplication(apps: Application[] | undefined, affinityId?: string, applicationCode?: string) {
  if (!apps) {
    return undefined;
  }
  return (
    apps.find((a) => affinityOf(a) === affinityId && (!applicationCode || a.applicationCode === applicationCode)) ??
    apps.find((a) => affinityOf(a) === affinityId) ??
    apps.find((a) => !!applicationCode && a.applicationCode === applicationCode)
  );
}

export function columnList(table: TableMetadata | undefined): ColumnMetadata[] {
  return table?.columns ? Object.values(table.columns) : [];
}

export function columnOptions(table: TableMetadata | undefined, prefer?: (c: ColumnMetadata) => boolean) {
  const cols = columnList(table);
  const sorted = prefer ? [...cols.filter(prefer), ...cols.filter((c) => !prefer(c))] : cols;
  return sorted.map(
    (c): SelectableValue<string> => ({
      label: c.name && c.name !== c.id ? `${c.name} (${c.id})` : c.id,
      value: c.id,
      description: [c.type, c.unit, c.description].filter((s) => !!s).join(' · '),
    })
  );
}
