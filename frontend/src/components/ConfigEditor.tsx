import React from 'react';

import { DataSourcePluginOptionsEditorProps } from '@grafana/data';
import { DataSourceHttpSettings } from '@grafana/ui';

import { VarnholtOptions, VarnholtSecureOptions } from '../types';

type Props = DataSourcePluginOptionsEditorProps<VarnholtOptions, VarnholtSecureOptions>;

// Grafana's own HTTP settings write exactly the keys the backend reads: url, basicAuth and
// basicAuthUser with the secure basicAuthPassword, the TLS switches, serverName and the secure
// certificates, httpHeaderNameN with the secure httpHeaderValueN, timeout and oauthPassThru.
export function ConfigEditor({ options, onOptionsChange }: Props) {
  return (
    <DataSourceHttpSettings
      defaultUrl="https://gateway.example.com:8443"
      dataSourceConfig={options}
      onChange={onOptionsChange}
      showAccessOptions={false}
      showForwardOAuthIdentityOption={true}
    />
  );
}
