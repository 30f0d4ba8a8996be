import React, { useState } from 'react';

import { SelectableValue } from '@grafana/data';
import { Alert, Button, Input } from '@grafana/ui';

import { AsyncState } from './useAsync';

// The datalist every text field points at, so typing "$" offers the dashboard's variables.
export const VARIABLES_LIST_ID = 'varnholt-variables';

export function VariablesDatalist({ options }: { options: Array<SelectableValue<string>> }) {
  return (
    <datalist id={VARIABLES_LIST_ID}>
      {options.map((o) => (
        <option key={o.value} value={o.value} />
      ))}
    </datalist>
  );
}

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
  prefix?: string;
  variables?: boolean;
}) {
  const [text, setText] = useState(props.value);
  // A new value from outside (undo, a query read back) replaces what is typed; adjusted while
  // rendering, as React advises, rather than in an effect after a render with the old text.
  const [shown, setShown] = useState(props.value);
  if (props.value !== shown) {
    setShown(props.value);
    setText(props.value);
  }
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
      prefix={props.prefix}
      list={props.variables ? VARIABLES_LIST_ID : undefined}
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

export interface Load {
  what: string;
  state: AsyncState<unknown>;
}

// One alert per cause: a gateway that is down fails every lookup with the same text, which is
// then said once, naming what could not be loaded, with one retry for all of them.
export function LoadErrors({ loads }: { loads: Load[] }) {
  const byText = new Map<string, Load[]>();
  for (const l of loads) {
    if (l.state.error) {
      byText.set(l.state.error, [...(byText.get(l.state.error) ?? []), l]);
    }
  }
  if (byText.size === 0) {
    return null;
  }
  return (
    <div data-testid="load-errors">
      {[...byText.entries()].map(([text, ls]) => (
        <Alert key={text} severity="error" title={`Could not load ${joinWords(ls.map((l) => l.what))}`} bottomSpacing={1} topSpacing={0}>
          <div style={{ display: 'flex', gap: 8, alignItems: 'center', justifyContent: 'space-between' }}>
            <span style={{ overflowWrap: 'anywhere' }}>{text}</span>
            <Button size="sm" variant="secondary" icon="sync" onClick={() => ls.forEach((l) => l.state.retry())}>
              Retry
            </Button>
          </div>
        </Alert>
      ))}
    </div>
  );
}

function joinWords(words: string[]): string {
  return words.length <= 1 ? (words[0] ?? '') : `${words.slice(0, -1).join(', ')} and ${words[words.length - 1]}`;
}

// Keeps a value the options do not hold (a template variable, or an item that disappeared from
// the gateway) selectable, so reading a saved query back never blanks it.
export function withCurrent<T extends string>(options: Array<SelectableValue<T>>, values: Array<T | undefined | null>) {
  const out = [...options];
  for (const v of values) {
    if (v && !out.some((o) => o.value === v)) {
      out.push({ label: v, value: v });
    }
  }
  return out;
}
