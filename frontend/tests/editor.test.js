'use strict';
// The plugin's browser half in headless Chromium, against the real plugin binary and the fake
// gateway through the dev shell. Each case leaves a screenshot in build/frontend-screenshots/.

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const { chips, pick, queryJson, startBrowserRig } = require('./browser');
const { recentEvents } = require('../devshell/server');

let rig;
before(async () => {
  rig = await startBrowserRig();
});
after(async () => {
  if (rig) {
    await rig.close();
  }
});

const metricsPosts = () => rig.gw.requests.filter((r) => r.method === 'POST' && r.apiPath === '/metrics');

describe('settings', () => {
  test('Save & test stores the connection, auth and timeouts where the backend reads them; the URL form is checked', async () => {
    rig.gw.reset();
    const page = await rig.page('settings');
    // A URL naming the API path would ask the gateway for /api/v1/api/v1/...: the page says so.
    const url = page.locator('#connection-url');
    const gatewayUrl = await url.inputValue();
    await url.fill(`${gatewayUrl}/api/v1`);
    await page.getByTestId('url-problem').getByText(`Use ${gatewayUrl}`, { exact: false }).waitFor();
    await rig.shot(page, 'settings-url-hint');
    await url.fill(gatewayUrl);
    await page.getByTestId('url-problem').waitFor({ state: 'detached' });

    await pick(page, '#auth-method-select', 'Basic', 'Basic authentication');
    await page.locator('#basic-auth-user-input').fill('grafana');
    await page.locator('#basic-auth-password-input').fill('s3cret');
    await page.getByLabel('Expand section HTTP headers').click();
    await page.getByRole('button', { name: 'Add header' }).click();
    await page.getByPlaceholder('X-Custom-Header').fill('X-Tenant');
    await page.getByPlaceholder('Header value').fill('blue');
    await page.getByText('Skip TLS certificate validation').click();
    await page.locator('#varnholt-timeout').fill('7');
    await page.locator('#varnholt-dial-timeout').fill('3');
    await page.getByRole('button', { name: 'Save & test' }).click();
    const result = page.getByTestId('health-result');
    await result.getByText('Gateway connection is OK, 2 QENSes works well').waitFor();
    await rig.shot(page, 'settings-ok');

    const h = rig.gw.requests.filter((r) => r.apiPath === '/health').at(-1);
    assert.equal(h.headers.authorization, `Basic ${Buffer.from('grafana:s3cret').toString('base64')}`);
    assert.equal(h.headers['x-tenant'], 'blue');
    // Secrets stay on the server; the browser only learns that they are set.
    const saved = rig.shell.settings;
    assert.deepEqual(saved.secureJsonFields, { basicAuthPassword: true, httpHeaderValue1: true });
    assert.equal(saved.url, gatewayUrl);
    assert.equal(saved.jsonData.httpHeaderName1, 'X-Tenant');
    assert.equal(saved.jsonData.timeout, 7);
    assert.equal(saved.jsonData.dialTimeout, 3);
    assert.equal(saved.jsonData.tlsSkipVerify, true);
    assert.equal(saved.basicAuth, true);
    assert.equal(saved.basicAuthUser, 'grafana');
    assert.notEqual(saved.jsonData.oauthPassThru, true);
  });

  test('Save & test shows the ERROR message of a failing check', async () => {
    rig.gw.reset();
    rig.gw.setMode('/health', 'health', { preset: 'oneFailing' });
    const page = await rig.page('settings');
    await page.getByRole('button', { name: 'Save & test' }).click();
    await page
      .getByTestId('health-result')
      .getByText('Gateway connection is OK, 1 out of 3 QENSes have errors: qens-a:timeout')
      .waitFor();
    await rig.shot(page, 'settings-error');
    rig.gw.setMode('/health', 'normal');
  });
});

async function store(page, key, value) {
  await page.evaluate(([k, v]) => localStorage.setItem(k, JSON.stringify(v)), [key, value]);
  await page.reload();
}
const QUERY = 'varnholt-devshell-query';
const HOSTCPU = { queryType: 'metrics', applicationCode: 'HO', affinityId: '%LWD.LINUX_OS', tableId: 'HOSTCPU' };

describe('query editor', () => {
  test('a metrics query built from pickers runs once complete, shows its rows and reads back after a reload', async () => {
    rig.gw.reset();
    const page = await rig.page('query');
    await pick(page, '#varnholt-application', 'Host', 'Host OS');
    await pick(page, '#varnholt-table', 'Host CPU');
    await page.locator('#varnholt-add-column').click();
    await pick(page, 'Column 1', 'ORIGINNODE');
    await page.locator('#varnholt-add-column').click();
    await pick(page, 'Column 2', 'WRITETIME');
    // A time column can be counted, not averaged.
    await page.getByLabel('Aggregation 2', { exact: true }).click();
    const fns = (await page.getByRole('option').allTextContents()).map((t) => t.replace('Dashboard variable', ''));
    assert.deepEqual(fns, ['COUNT', '$app', '$table', '$agent', '$group', '$node', '$threshold']);
    await page.keyboard.press('Escape');
    await pick(page, 'Column 2', 'USERCPU');
    await pick(page, 'Aggregation 2', 'MAX');
    await rig.gw.waitForRequest((r) => r.apiPath === '/metrics' && JSON.stringify(r.json.columns).includes('MAX'));
    // Rows being added stay in the editor and are not sent.
    const before = metricsPosts().length;
    await page.locator('#varnholt-add-column').click();
    await page.locator('#varnholt-add-filter').click();
    await page.getByRole('button', { name: 'Add parameter' }).click();
    await page.getByTestId('incomplete-hint').getByText('the columns, the filter, the parameters').waitFor();
    await rig.shot(page, 'metrics-rows-being-added');
    assert.equal(metricsPosts().length, before);
    for (const name of ['Remove column', 'Remove condition', 'Remove parameter']) {
      await page.getByRole('button', { name }).last().click();
    }
    await page.getByTestId('incomplete-hint').waitFor({ state: 'detached' });
    assert.equal(metricsPosts().length, before);
    // Agents and groups are told apart in the chips.
    await pick(page, '#varnholt-agents', 'ALL_HOSTOS', '*ALL_HOSTOS (group)');
    await pick(page, '#varnholt-agents', 'host-a', 'host-a:LZ');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Run query' }).click();
    const frame = page.getByTestId('result-frame');
    await frame.getByText('HOSTCPU (4 rows)').waitFor();
    await frame.getByText('MAX(USERCPU)').first().waitFor();
    await rig.shot(page, 'metrics-query');

    const written = await queryJson(page);
    assert.equal(written.queryType, 'metrics');
    assert.deepEqual(written.tesselParams, {
      ...HOSTCPU,
      agentsAndGroups: ['*ALL_HOSTOS', 'host-a:LZ'],
      columns: [{ id: 'ORIGINNODE' }, { id: 'USERCPU', aggregationFunction: 'MAX' }],
      // What the removed rows leave: the same to the backend as nothing.
      filter: { aggregated: null, nonAggregated: null },
      parmas: null,
    });
    // No request ever carried a blank member.
    for (const r of metricsPosts()) {
      assert.ok(r.json.columns.every((c) => c.id !== ''), JSON.stringify(r.json.columns));
    }
    const sent = metricsPosts().at(-1).json;
    assert.deepEqual(sent.columns, [{ id: 'ORIGINNODE', aggregationFunction: null }, { id: 'USERCPU', aggregationFunction: 'MAX' }]);
    assert.deepEqual(sent.agentsAndGroups, ['*ALL_HOSTOS', 'host-a:LZ']);
    assert.match(await page.getByTestId('display-text').textContent(), /^Metrics: HOSTCPU · ORIGINNODE, MAX\(USERCPU\) · agents \*ALL_HOSTOS, host-a:LZ$/);

    // Read back: the stored query fills every picker again, and is not rewritten by it.
    await page.reload();
    await page.getByText('Host CPU').waitFor();
    for (const text of ['Host OS', 'MAX', 'host-a:LZ', '*ALL_HOSTOS (group)']) {
      await page.getByText(text, { exact: true }).first().waitFor();
    }
    assert.deepEqual(await queryJson(page), written);
  });

  test('switching the type and back, by click or arrow key, restores each type as it was left', async () => {
    rig.gw.reset();
    const page = await rig.page('query');
    const metrics = {
      refId: 'A',
      queryType: 'metrics',
      tesselParams: { ...HOSTCPU, columns: [{ id: 'ORIGINNODE' }, { id: 'USERCPU', aggregationFunction: 'AVG' }], groupBy: ['ORIGINNODE'] },
    };
    await store(page, QUERY, metrics);
    await page.getByRole('radio', { name: 'Time series' }).click({ force: true });
    await pick(page, '#varnholt-ts-columns', 'SYSCPU');
    await page.keyboard.press('Escape');
    const ts = (await queryJson(page)).tesselParams;
    await page.getByRole('radio', { name: 'Metrics' }).click({ force: true });
    await page.getByText('Usercpu (USERCPU)').waitFor();
    assert.deepEqual((await queryJson(page)).tesselParams, metrics.tesselParams);
    // Arrow keys on the focused buttons move through the types the same way.
    await page.getByRole('radio', { name: 'Metrics' }).focus();
    await page.keyboard.press('ArrowRight');
    await page.getByText('Syscpu (SYSCPU)').waitFor();
    assert.deepEqual((await queryJson(page)).tesselParams, ts);
    await page.keyboard.press('ArrowLeft');
    await page.getByText('Usercpu (USERCPU)').waitFor();
    await rig.shot(page, 'type-switch-restored');
    const back = await queryJson(page);
    assert.deepEqual(back.tesselParams, metrics.tesselParams);
    assert.deepEqual(back.keptParams, { 'time-series': ts });
    // The kept parameters never reach the backend.
    await page.getByRole('button', { name: 'Run query' }).click();
    await page.getByTestId('result-frame').first().waitFor();
    assert.equal(metricsPosts().at(-1).json.labels, undefined);
  });

  test('a hand-written metrics query with every member reads back unchanged and runs', async () => {
    rig.gw.reset();
    const page = await rig.page('query');
    const q = {
      refId: 'A',
      queryType: 'metrics',
      tesselParams: {
        ...HOSTCPU,
        columns: [{ id: 'ORIGINNODE' }, { id: 'USERCPU', aggregationFunction: 'AVG' }],
        agentsAndGroups: ['*ALL_HOSTOS', { type: 'agent', name: 'host-b:LZ' }],
        history: true,
        filter: {
          nonAggregated: { and: [{ clause: { columnId: 'CPUID', operator: '>', userDefinedValue: 0 } }] },
          aggregated: { or: [{ clause: { columnId: 'USERCPU', operator: '>', userDefinedValue: 2.5 } }] },
        },
        orderBy: [{ columnId: 'USERCPU', aggregationFunction: 'AVG', type: 'desc' }],
        groupBy: ['ORIGINNODE'],
        parmas: [{ name: 'SAMPLE', value: '5', length: 2 }],
      },
    };
    await store(page, QUERY, q);
    await page.getByText('This filter was written elsewhere and is kept as it is').waitFor();
    await page.locator('#varnholt-history').waitFor({ state: 'attached' });
    assert.equal(await page.locator('#varnholt-history').isChecked(), true);
    await page.getByRole('button', { name: 'Run query' }).click();
    await page.getByTestId('result-frame').first().waitFor();
    // An agent written as a typed record shows as the agent it names, like the group beside it.
    await page.getByText('*ALL_HOSTOS (group)', { exact: true }).waitFor();
    assert.deepEqual(await chips(page, '#varnholt-agents'), ['*ALL_HOSTOS (group)', 'host-b:LZ']);
    assert.match(await page.getByTestId('display-text').textContent(), / · agents \*ALL_HOSTOS, host-b:LZ · /);
    await rig.shot(page, 'metrics-hand-written');
    assert.deepEqual(await queryJson(page), q);
    const sent = metricsPosts().at(-1).json;
    assert.deepEqual(sent.agentsAndGroups, q.tesselParams.agentsAndGroups);
    assert.deepEqual(sent.parmas, q.tesselParams.parmas);
    assert.equal(sent.history, true);
  });

  test('a saved query without queryType is read by its members and runs as what it is', async () => {
    rig.gw.reset();
    const page = await rig.page('query');
    const legacy = { refId: 'A', tesselParams: { affinityId: '%LWD.LINUX_OS', tableId: 'HOSTCPU', columns: ['USERCPU'], aggregationFunctions: ['AVG'], aggregationIntervalMinutes: 5, labels: ['ORIGINNODE'] } };
    await store(page, QUERY, legacy);
    await page.getByText('Usercpu (USERCPU)').waitFor();
    assert.equal(await page.getByRole('radio', { name: 'Time series' }).isChecked(), true);
    await page.getByRole('button', { name: 'Run query' }).click();
    await page.getByTestId('result-frame').first().waitFor();
    await rig.shot(page, 'legacy-time-series');
    assert.equal(await page.getByTestId('query-error').count(), 0);
    const sent = metricsPosts().at(-1).json;
    assert.deepEqual(sent.columns, ['USERCPU']);
    assert.equal(sent.queryType, 'time-series');
    // Opening it changed nothing.
    assert.deepEqual(await queryJson(page), legacy);
  });

  test('dashboard variables: offered in pickers and fields, resolved for lookups, replaced before sending', async () => {
    rig.gw.reset();
    const page = await rig.page('query');
    await pick(page, '#varnholt-application', '$app');
    await pick(page, '#varnholt-table', '$table');
    // The table's columns and history switch come from the variable's current value.
    await page.locator('#varnholt-history').waitFor({ state: 'attached' });
    await page.locator('#varnholt-add-column').click();
    await pick(page, 'Column 1', 'USERCPU');
    await page.locator('#varnholt-add-filter').click();
    await pick(page, 'Filter column 1', 'USERCPU');
    await pick(page, 'Filter operator 1', '>');
    const value = page.getByLabel('Filter value 1', { exact: true });
    assert.equal(await value.getAttribute('list'), 'varnholt-variables');
    assert.deepEqual(await page.locator('#varnholt-variables option').evaluateAll((os) => os.map((o) => o.value)), ['$app', '$table', '$agent', '$group', '$node', '$threshold']);
    await value.fill('$threshold');
    await value.press('Enter');
    await pick(page, '#varnholt-agents', '$agent');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Run query' }).click();
    await page.getByTestId('result-frame').first().waitFor();
    await rig.shot(page, 'variables');
    const sent = metricsPosts().at(-1).json;
    assert.equal(sent.tableId, 'HOSTCPU');
    assert.equal(sent.affinityId, '%LWD.LINUX_OS');
    // A multi-value variable names one agent per entry; a number stays a number.
    assert.deepEqual(sent.agentsAndGroups, ['host-a:LZ', 'host-b:LZ']);
    assert.deepEqual(sent.filter.nonAggregated.and[0].clause, { columnId: 'USERCPU', operator: '>', userDefinedValue: 2 });
    // The editor keeps the variables; only the request carries their values.
    const written = (await queryJson(page)).tesselParams;
    assert.deepEqual([written.affinityId, written.tableId, written.agentsAndGroups], ['$app', '$table', ['$agent']]);

    // Explore opens a panel's query with the variables replaced, still in the editor's form.
    const explored = await page.evaluate(
      (q) => window.varnholtDataSource.interpolateVariablesInQueries([q], {})[0],
      await queryJson(page)
    );
    assert.equal(explored.tesselParams.tableId, 'HOSTCPU');
    assert.equal(explored.datasource.uid, 'varnholt-dev');
  });

  test('time series: automatic interval from the panel, legends, annotation row and per-server warnings', async () => {
    rig.gw.reset();
    const now = Date.now();
    rig.gw.setData('events', recentEvents(now));
    rig.gw.setData('metricsShape', { perSourceErrors: { 'qens-2': 'timeout after 30s' } });
    const page = await rig.page('query');
    await page.evaluate(() => {
      localStorage.setItem('varnholt-devshell-interval', '300000');
      localStorage.setItem('varnholt-devshell-annotation', JSON.stringify({ name: 'Situations', enable: true, target: { refId: 'Anno', queryType: 'situations', annotationFilter: { statuses: ['Open', 'Closed'] } } }));
    });
    await page.getByRole('radio', { name: 'Time series' }).click({ force: true });
    await pick(page, '#varnholt-application', 'Host', 'Host OS');
    await pick(page, '#varnholt-table', 'Host CPU');
    await page.keyboard.press('Escape');
    await page.locator('#varnholt-ts-columns').focus();
    await page.keyboard.press('ArrowDown');
    // Only numeric columns hold values to chart.
    const offered = await page.getByRole('option').allTextContents();
    assert.ok(!offered.some((o) => /WRITETIME|ORIGINNODE|STATE/.test(o)), offered.join());
    await page.keyboard.press('Escape');
    await pick(page, '#varnholt-ts-columns', 'USERCPU');
    await page.keyboard.press('Escape');
    // Picking the table made its agent column the label.
    await page.getByText('Originnode (ORIGINNODE)').waitFor();
    await page.getByRole('button', { name: 'Run query' }).click();
    const chart = page.getByTestId('chart');
    await chart.waitFor();
    await chart.getByText('host-b:LZ', { exact: true }).waitFor();
    // Open and Closed events in the range, the acknowledged one filtered out.
    await page.getByTestId('annotation').nth(1).waitFor();
    assert.equal(await page.getByTestId('annotation').count(), 2);
    await page.getByTestId('frame-notices').getByText("Failed to get data from 'qens-2': timeout after 30s").waitFor();
    await rig.shot(page, 'time-series');
    const written = (await queryJson(page)).tesselParams;
    assert.deepEqual(written, {
      queryType: 'time-series',
      affinityId: '%LWD.LINUX_OS',
      tableId: 'HOSTCPU',
      aggregationFunctions: ['AVG'],
      labels: ['ORIGINNODE'],
      columns: ['USERCPU'],
    });
    const sent = metricsPosts().at(-1).json;
    assert.deepEqual(sent.labels, ['ORIGINNODE']);
    assert.equal(sent.aggregationIntervalMinutes, 5);

    // A legend template over a label and the value name.
    const legend = page.locator('#varnholt-ts-legend');
    await legend.fill('{{__value}} on {{originnode}}');
    await legend.press('Enter');
    await chart.getByText('AVG(USERCPU) on host-b:LZ', { exact: true }).waitFor();
    await rig.shot(page, 'time-series-legend');
    // Explicit minutes win over the panel's interval.
    await page.locator('#varnholt-ts-interval').fill('15');
    await page.locator('#varnholt-ts-interval').press('Enter');
    await page.getByRole('button', { name: 'Run query' }).click();
    await rig.gw.waitForRequest((r) => r.apiPath === '/metrics' && r.json && r.json.aggregationIntervalMinutes === 15);
  });

  test('situations need no choice and list the events', async () => {
    rig.gw.reset();
    const page = await rig.page('query');
    await page.getByRole('radio', { name: 'Situations' }).click({ force: true });
    await page.getByRole('button', { name: 'Run query' }).click();
    const frame = page.getByTestId('result-frame');
    await frame.getByText('High_CPU').waitFor();
    await rig.shot(page, 'situations');
    assert.equal((await queryJson(page)).queryType, 'situations');
  });

  test('gateway failures: one alert per cause, HTML pages as text, a retry once the gateway is back', async () => {
    rig.gw.reset();
    // One cause for every lookup: a proxy's HTML page in front of a gateway that is down.
    const down = { status: 502, body: '<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1><p>upstream gateway is down</p></body></html>' };
    for (const p of ['/applications', '/agents*', '/tables/*']) {
      rig.gw.setMode(p, 'status', down);
    }
    rig.gw.setData('metrics', { merge: { status: 'error', gateway_error: 'metrics backend restarting' } });
    const page = await rig.page('query');
    await store(page, QUERY, { refId: 'A', queryType: 'metrics', tesselParams: { ...HOSTCPU, columns: [{ id: 'ORIGINNODE' }] } });
    const alerts = page.getByTestId('load-errors').getByRole('alert');
    await page.getByText('Could not load applications, table HOSTCPU and agents').waitFor();
    assert.equal(await alerts.count(), 1);
    await alerts.getByText('502 Bad Gateway upstream gateway is down', { exact: true }).waitFor();
    // Without metadata the saved choices still show, so the query stays readable and runnable.
    await page.getByText('ORIGINNODE', { exact: true }).waitFor();
    await page.getByText('HO', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Run query' }).click();
    await page.getByTestId('query-error').waitFor();
    await rig.shot(page, 'gateway-failure');
    assert.match(await page.getByTestId('query-error').textContent(), /metrics backend restarting/);

    // Two causes, two alerts.
    rig.gw.reset();
    rig.gw.setMode('/tables/*', 'envelope', { fault: 'gatewayError', text: 'table service down' });
    await page.getByRole('button', { name: 'Retry' }).click();
    await page.getByText('Could not load table HOSTCPU').waitFor();
    await page.getByText('Host OS', { exact: true }).waitFor();
    assert.equal(await alerts.count(), 1);
    rig.gw.reset();
    await page.getByRole('button', { name: 'Retry' }).click();
    await page.getByTestId('load-errors').waitFor({ state: 'detached' });
    await page.getByText('Originnode (ORIGINNODE)').waitFor();
    await rig.shot(page, 'gateway-recovered');
  });

  test('layout: one grid at 600 px, unlabelled controls as tall as labelled ones and apart', async () => {
    rig.gw.reset();
    const page = await rig.page('query');
    await page.setViewportSize({ width: 640, height: 900 });
    try {
      await store(page, QUERY, {
        refId: 'A',
        queryType: 'metrics',
        tesselParams: {
          ...HOSTCPU,
          columns: [{ id: 'USERCPU', aggregationFunction: 'AVG' }],
          filter: { nonAggregated: { and: [{ clause: { columnId: 'CPUID', operator: '>', userDefinedValue: 0 } }] } },
          orderBy: [{ columnId: 'USERCPU', aggregationFunction: 'AVG', type: 'desc' }],
          parmas: [{ name: 'SAMPLE', value: '5', length: 2 }],
        },
      });
      await page.getByText('Usercpu (USERCPU)').first().waitFor();
      await rig.shot(page, 'layout-600');
      // The control's box: the closest element around its input that has the control's full height.
      const box = (label) =>
        page.getByLabel(label, { exact: true }).evaluate((input) => {
          let e = input;
          while (e.getBoundingClientRect().height < 31 && e.parentElement) {
            e = e.parentElement;
          }
          const r = e.getBoundingClientRect();
          return { x: r.x, y: r.y, width: r.width, height: r.height };
        });
      const rows = [
        ['Column 1', 'Aggregation 1'],
        ['Filter column 1', 'Filter operator 1', 'Filter value 1'],
        ['Order by column 1', 'Order by function 1', 'Order by direction 1'],
        ['Parameter name 1', 'Parameter value 1', 'Parameter length 1'],
      ];
      for (const row of rows) {
        const boxes = [];
        for (const l of row) {
          boxes.push(await box(l));
        }
        for (let i = 0; i < boxes.length; i++) {
          assert.ok(Math.abs(boxes[i].height - boxes[0].height) <= 1, `${row[i]} as tall as ${row[0]}: ${boxes[i].height} vs ${boxes[0].height}`);
          assert.ok(boxes[i].x + boxes[i].width <= 640, `${row[i]} inside the pane`);
          if (i > 0 && Math.abs(boxes[i].y - boxes[i - 1].y) < 2) {
            assert.ok(boxes[i].x - (boxes[i - 1].x + boxes[i - 1].width) >= 4, `${row[i]} apart from ${row[i - 1]}`);
          }
        }
      }
      // Each label stands above its control.
      for (const [label, control] of [['Application', '#varnholt-application'], ['Table', '#varnholt-table']]) {
        const l = await page.locator('label').filter({ hasText: new RegExp(`^${label}`) }).first().boundingBox();
        const c = await page.locator(control).boundingBox();
        assert.ok(l.y + l.height <= c.y + 1 && Math.abs(l.x - c.x) < 16, `${label} above its control`);
      }
      // Filled parameter boxes keep their labels.
      for (const word of ['Name', 'Value', 'Length']) {
        await page.getByText(word, { exact: true }).first().waitFor();
      }
    } finally {
      await page.setViewportSize({ width: 1280, height: 900 });
    }
  });

  test('query help shows an example per type and puts one into the editor', async () => {
    rig.gw.reset();
    const page = await rig.page('query');
    await page.getByRole('button', { name: 'Help' }).click();
    const help = page.getByTestId('query-help');
    for (const t of ['Metrics: rows of one table', 'Time series: values over time', 'Situations: the current events']) {
      await help.getByText(t).waitFor();
    }
    await rig.shot(page, 'query-help');
    await help.getByRole('button', { name: 'Use this example' }).nth(1).click();
    await page.getByText('Usercpu (USERCPU)').waitFor();
    assert.equal((await queryJson(page)).queryType, 'time-series');
  });
});

describe('variable and annotation editors', () => {
  test('the variable editor lists applications, tables, agents, groups and column values', async () => {
    rig.gw.reset();
    const page = await rig.page('variable');
    const values = page.getByTestId('variable-values');
    const preview = async () => {
      await page.getByRole('button', { name: 'Preview of values' }).click();
      await values.locator('li').first().waitFor();
      return values.locator('li').allTextContents();
    };
    assert.deepEqual((await preview()).slice(0, 2), ['Host OS = %LWD.LINUX_OS', 'Database server = %LWD.DB_CORE']);
    await page.getByRole('radio', { name: 'Tables' }).click({ force: true });
    await pick(page, '#varnholt-var-application', '$app');
    assert.deepEqual(await preview(), ['Host CPU = HOSTCPU', 'Host memory = HOSTMEM']);
    await page.getByRole('radio', { name: 'Agents', exact: true }).click({ force: true });
    assert.deepEqual(await preview(), ['host-a:LZ = host-a:LZ', 'host-b:LZ = host-b:LZ', 'host-c:LZ = host-c:LZ']);
    await page.getByRole('radio', { name: 'Agent groups' }).click({ force: true });
    assert.deepEqual(await preview(), ['*ALL_HOSTOS = *ALL_HOSTOS']);
    await page.getByRole('radio', { name: 'Column values' }).click({ force: true });
    await pick(page, '#varnholt-var-table', 'Host CPU');
    await pick(page, '#varnholt-var-column', 'ORIGINNODE');
    assert.deepEqual(await preview(), ['host-a:LZ = host-a:LZ', 'host-b:LZ = host-b:LZ', 'host-c:LZ = host-c:LZ']);
    await rig.shot(page, 'variable-editor');
    const sent = metricsPosts().at(-1).json;
    assert.deepEqual([sent.tableId, sent.columns, sent.groupBy], ['HOSTCPU', [{ id: 'ORIGINNODE', aggregationFunction: null }], ['ORIGINNODE']]);
  });

  test('the annotation editor filters situation events by node and status', async () => {
    rig.gw.reset();
    const page = await rig.page('annotations');
    await pick(page, '#varnholt-anno-nodes', 'host-a', 'host-a:LZ');
    await pick(page, '#varnholt-anno-nodes', '$node');
    await page.keyboard.press('Escape');
    await pick(page, '#varnholt-anno-status', 'Open');
    await page.keyboard.press('Escape');
    await rig.shot(page, 'annotation-editor');
    const anno = JSON.parse(await page.getByTestId('annotation-json').textContent());
    assert.deepEqual(anno.target, { refId: 'Anno', queryType: 'situations', annotationFilter: { nodes: ['host-a:LZ', '$node'], statuses: ['Open'] } });
  });
});

test('no uncaught errors in the page', () => {
  assert.deepEqual(rig.pageErrors.map(String), []);
});
