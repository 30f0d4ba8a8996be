'use strict';
// The plugin's browser half in headless Chromium, against the real plugin binary and the fake
// gateway through the dev shell. Each case leaves a screenshot in build/frontend-screenshots/.

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const { pick, queryJson, startBrowserRig } = require('./browser');

let rig;
before(async () => {
  rig = await startBrowserRig();
});
after(async () => {
  if (rig) await rig.close();
});

const metricsPosts = () => rig.gw.requests.filter((r) => r.method === 'POST' && r.apiPath === '/metrics');

describe('settings', () => {
  test('Save & test stores the HTTP settings where the backend reads them and shows the OK message', async () => {
    rig.gw.reset();
    const page = await rig.page('settings');
    await page.locator('#http-settings-basic-auth').click({ force: true });
    await page.getByPlaceholder('user').fill('grafana');
    await page.getByPlaceholder('Password').fill('s3cret');
    await page.getByRole('button', { name: 'Add header' }).click();
    await page.getByPlaceholder('X-Custom-Header').fill('X-Tenant');
    await page.getByPlaceholder('Header Value').fill('blue');
    await page.getByPlaceholder('Timeout in seconds').fill('7');
    await page.locator('#http-settings-forward-oauth').click({ force: true });
    await page.locator('#http-settings-skip-tls-verify').click({ force: true });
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
    assert.equal(saved.jsonData.httpHeaderName1, 'X-Tenant');
    assert.equal(saved.jsonData.timeout, 7);
    assert.equal(saved.jsonData.oauthPassThru, true);
    assert.equal(saved.jsonData.tlsSkipVerify, true);
    assert.equal(saved.basicAuth, true);
    assert.equal(saved.basicAuthUser, 'grafana');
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

describe('query editor', () => {
  test('a metrics query built from pickers runs, shows its rows and reads back after a reload', async () => {
    rig.gw.reset();
    const page = await rig.page('query');
    await pick(page, '#varnholt-application', 'Host', 'Host OS');
    await pick(page, '#varnholt-table', 'Host CPU');
    await page.locator('#varnholt-add-column').click();
    await pick(page, 'Column 1', 'ORIGINNODE');
    await page.locator('#varnholt-add-column').click();
    await pick(page, 'Column 2', 'USERCPU');
    await pick(page, 'Aggregation 2', 'MAX');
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
      queryType: 'metrics',
      applicationCode: 'HO',
      affinityId: '%LWD.LINUX_OS',
      tableId: 'HOSTCPU',
      agentsAndGroups: ['host-a:LZ'],
      columns: [{ id: 'ORIGINNODE' }, { id: 'USERCPU', aggregationFunction: 'MAX' }],
    });
    const sent = metricsPosts().at(-1).json;
    assert.deepEqual(sent.columns, [{ id: 'ORIGINNODE', aggregationFunction: null }, { id: 'USERCPU', aggregationFunction: 'MAX' }]);
    assert.deepEqual(sent.agentsAndGroups, ['host-a:LZ']);

    // Read back: the stored query fills every picker again, and is not rewritten by it.
    await page.reload();
    await page.getByText('Host CPU').waitFor();
    for (const text of ['Host OS', 'MAX', 'host-a:LZ']) await page.getByText(text, { exact: true }).first().waitFor();
    assert.deepEqual(await queryJson(page), written);
  });

  test('a hand-written metrics query with every member reads back unchanged and runs', async () => {
    rig.gw.reset();
    const page = await rig.page('query');
    const q = {
      refId: 'A',
      queryType: 'metrics',
      tesselParams: {
        queryType: 'metrics',
        applicationCode: 'HO',
        affinityId: '%LWD.LINUX_OS',
        tableId: 'HOSTCPU',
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
    await page.evaluate((v) => localStorage.setItem('varnholt-devshell-query', JSON.stringify(v)), q);
    await page.reload();
    await page.getByText('This filter was written elsewhere and is kept as it is').waitFor();
    await page.locator('#varnholt-history').waitFor({ state: 'attached' });
    assert.equal(await page.locator('#varnholt-history').isChecked(), true);
    await page.getByRole('button', { name: 'Run query' }).click();
    await page.getByTestId('result-frame').first().waitFor();
    await rig.shot(page, 'metrics-hand-written');
    assert.deepEqual(await queryJson(page), q);
    const sent = metricsPosts().at(-1).json;
    assert.deepEqual(sent.agentsAndGroups, q.tesselParams.agentsAndGroups);
    assert.deepEqual(sent.parmas, q.tesselParams.parmas);
    assert.equal(sent.history, true);
  });

  test('template variables are replaced before the query is sent', async () => {
    rig.gw.reset();
    const page = await rig.page('query');
    const q = {
      refId: 'A',
      queryType: 'metrics',
      tesselParams: {
        queryType: 'metrics',
        tableId: '$table',
        columns: [{ id: 'ORIGINNODE' }],
        agentsAndGroups: ['$agent'],
        filter: { nonAggregated: { and: [{ clause: { columnId: 'ORIGINNODE', operator: '=', userDefinedValue: '${node}' } }] } },
      },
    };
    await page.evaluate((v) => localStorage.setItem('varnholt-devshell-query', JSON.stringify(v)), q);
    await page.reload();
    await page.getByRole('button', { name: 'Run query' }).click();
    await page.getByTestId('result-frame').first().waitFor();
    const sent = metricsPosts().at(-1).json;
    assert.equal(sent.tableId, 'HOSTCPU');
    // A multi-value variable names one agent per entry.
    assert.deepEqual(sent.agentsAndGroups, ['host-a:LZ', 'host-b:LZ']);
    assert.equal(sent.filter.nonAggregated.and[0].clause.userDefinedValue, 'host-a:LZ');
    // The editor keeps the variables; only the request carries their values.
    assert.deepEqual((await queryJson(page)).tesselParams.agentsAndGroups, ['$agent']);
  });

  test('a time-series query gives one series set per agent, labelled by the agent column once a table is picked', async () => {
    rig.gw.reset();
    const page = await rig.page('query');
    await page.getByRole('radio', { name: 'Time series' }).click({ force: true });
    await pick(page, '#varnholt-application', 'Host', 'Host OS');
    await pick(page, '#varnholt-table', 'Host CPU');
    await pick(page, '#varnholt-ts-columns', 'USERCPU');
    await page.keyboard.press('Escape');
    // Picking the table made its agent column the label.
    await page.getByText('Originnode (ORIGINNODE)').waitFor();
    await page.getByRole('button', { name: 'Run query' }).click();
    await page.getByTestId('chart').waitFor();
    const frames = page.getByTestId('result-frame');
    await frames.nth(2).waitFor();
    await rig.shot(page, 'time-series');
    assert.equal(await frames.count(), 3);
    const written = (await queryJson(page)).tesselParams;
    assert.deepEqual(written, {
      queryType: 'time-series',
      affinityId: '%LWD.LINUX_OS',
      tableId: 'HOSTCPU',
      aggregationIntervalMinutes: 5,
      aggregationFunctions: ['AVG'],
      labels: ['ORIGINNODE'],
      columns: ['USERCPU'],
    });
    const sent = metricsPosts().at(-1).json;
    assert.deepEqual(sent.labels, ['ORIGINNODE']);
    assert.deepEqual(sent.aggregationFunctions, ['AVG']);

    await page.reload();
    await page.getByText('Usercpu (USERCPU)').waitFor();
    await page.getByText('Originnode (ORIGINNODE)').waitFor();
    assert.equal(await page.locator('#varnholt-ts-interval').inputValue(), '5');
    assert.deepEqual((await queryJson(page)).tesselParams, written);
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

  test('gateway failures of resource calls and queries show their message in the editor', async () => {
    rig.gw.reset();
    rig.gw.setMode('/applications', 'envelope', { fault: 'gatewayError', text: 'all QENS servers timed out' });
    rig.gw.setMode('/agents*', 'status', { status: 502, body: '<html>agents proxy down</html>' });
    rig.gw.setMode('/tables/*', 'envelope', { fault: 'gatewayError', text: 'table service down' });
    rig.gw.setData('metrics', { merge: { status: 'error', gateway_error: 'metrics backend restarting' } });
    const page = await rig.page('query');
    await page.evaluate(() =>
      localStorage.setItem(
        'varnholt-devshell-query',
        JSON.stringify({
          refId: 'A',
          queryType: 'metrics',
          tesselParams: { queryType: 'metrics', applicationCode: 'HO', affinityId: '%LWD.LINUX_OS', tableId: 'HOSTCPU', columns: [{ id: 'ORIGINNODE' }] },
        })
      )
    );
    await page.reload();
    const apps = page.getByText('Could not load applications');
    await apps.waitFor();
    await page.getByText(/all QENS servers timed out/).first().waitFor();
    await page.getByText('Could not load agents').waitFor();
    await page.getByText('<html>agents proxy down</html>').waitFor();
    await page.getByText('Could not load table HOSTCPU').waitFor();
    await page.getByText(/table service down/).waitFor();
    // Without metadata the saved choices still show, so the query stays readable and runnable.
    await page.getByText('ORIGINNODE', { exact: true }).waitFor();
    await page.getByText('HO', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Run query' }).click();
    await page.getByTestId('query-error').waitFor();
    await rig.shot(page, 'gateway-failure');
    const msg = await page.getByTestId('query-error').textContent();
    assert.match(msg, /metrics backend restarting/);
    rig.gw.reset();
  });
});

test('no uncaught errors in the page', () => {
  assert.deepEqual(rig.pageErrors.map(String), []);
});
