import React from 'react';

import { DataSourcePluginOptionsEditorProps } from '@grafana/data';
import { Auth, AuthMethod, ConfigSection, ConnectionSettings, convertLegacyAuthProps } from '@grafana/plugin-ui';
import { Alert, Divider, InlineField, Input, Stack } from '@grafana/ui';

import { secondsValue, urlProblem } from '../settings';
import { VarnholtOptions, VarnholtSecureOptions } from '../types';

type Props = DataSourcePluginOptionsEditorProps<VarnholtOptions, VarnholtSecureOptions>;

// Grafana's connection and authentication sections write exactly the keys the backend reads:
// url, basicAuth and basicAuthUser with the secure basicAuthPassword, oauthPassThru, the TLS
// switches, serverName and the secure certificates, httpHeaderNameN with the secure
// httpHeaderValueN. The two timeouts are ours to show.
export function ConfigEditor({ options, onOptionsChange }: Props) {
  const auth = convertLegacyAuthProps({ config: options, onChange: onOptionsChange });
  const problem = urlProblem(options.url);
  return (
    <Stack direction="column" gap={2}>
      <ConnectionSettings
        config={options}
        onChange={onOptionsChange}
        urlLabel="Gateway URL"
        urlPlaceholder="https://gateway.example.com:8443"
        urlTooltip="The gateway's root URL. The plugin adds /api/v1 and the route to it (…/api/v1/health, …/api/v1/metrics)."
        description="Where the gateway that fronts the monitoring servers answers. Its root: the plugin adds /api/v1 itself."
      />
      {problem && (
        <div data-testid="url-problem">
          <Alert severity="warning" title="Check the gateway URL" bottomSpacing={0}>
            {problem}
          </Alert>
        </div>
      )}
      <Divider />
      <Auth {...auth} visibleMethods={[AuthMethod.NoAuth, AuthMethod.BasicAuth, AuthMethod.OAuthForward]} />
      <Divider />
      <ConfigSection title="Timeouts" description="How long the plugin waits for the gateway, in seconds. Empty keeps the default." isCollapsible={false}>
        <SecondsField
          id="varnholt-timeout"
          label="Timeout"
          tooltip="Longest wait for a whole answer of the gateway"
          value={options.jsonData.timeout}
          onChange={(timeout) => onOptionsChange({ ...options, jsonData: { ...options.jsonData, timeout } })}
        />
        <SecondsField
          id="varnholt-dial-timeout"
          label="Dial timeout"
          tooltip="Longest wait for a connection to the gateway to open"
          value={options.jsonData.dialTimeout}
          onChange={(dialTimeout) => onOptionsChange({ ...options, jsonData: { ...options.jsonData, dialTimeout } })}
        />
      </ConfigSection>
    </Stack>
  );
}

function SecondsField(props: { id: string; label: string; tooltip: string; value: number | undefined; onChange: (v: number | undefined) => void }) {
  const [text, setText] = React.useState(props.value === undefined ? '' : String(props.value));
  const parsed = secondsValue(text);
  return (
    <InlineField label={props.label} labelWidth={16} tooltip={props.tooltip} invalid={parsed === null} error={parsed === null ? 'A whole number of seconds' : undefined}>
      <Input
        id={props.id}
        aria-label={props.label}
        width={16}
        placeholder="default"
        suffix="s"
        value={text}
        onChange={(e) => {
          const t = e.currentTarget.value;
          setText(t);
          const v = secondsValue(t);
          if (v !== null) {
            props.onChange(v);
          }
        }}
      />
    </InlineField>
  );
}
