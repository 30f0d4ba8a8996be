import React, { useEffect, useState } from 'react';

import { SelectableValue } from '@grafana/data';
import { Alert, Input } from '@grafana/ui';

// A text or number input that reports its value when it loses focus or Enter is pressed, as
// Grafana's own query editors do, so a query is not re-run on every key stroke.
export function CommitInput(props: {
  value: string;
  onCommit: (v: string) => void;
  placeholder?: string;
  width?: number;
  type?: 'text' | 'number';
  'aria-label': string;
  id?: string;
}) {
  const [text, setText] = useState(props.value);
  useEffect(() => setText(props.value), [props.value]);
  const commit = () => {
    if (text !== props.value) {
      props.onCommit(text);
    }
  };
  return (
    <Input
      id={props.id}
      aria-label={props['aria-label']}
      type={props.type ?? 'text'}
      width={props.width}
      placeholder={props.placeholder}
      value={text}
      onChange={(e) => setText(e.currentTarget.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          commit();
        }
      }}
    />
  );
}

export function LoadError({ what, error }: { what: string; error?: string }) {
  if (!error) {
    return null;
  }
  return (
    <Alert severity="error" title={`Could not load ${what}`}>
      {error}
    </Alert>
  );
}

// Keeps a value the options do not hold (a template variable, or an item that disappeared from
// the gateway) selectable, so reading a saved query back never blanks it.
export function withCurrent<T extends string>(options: Array<SelectableValue<T>>, values: Array<T | undefined>) {
  const out = [...options];
  for (const v of values) {
    if (v && !out.some((o) => o.value === v)) {
      out.push({ label: v, value: v });
    }
  }
  return out;
}
