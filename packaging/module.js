define(["@grafana/data", "@grafana/runtime"], function (data, runtime) {
  class VarnholtDataSource extends runtime.DataSourceWithBackend {}
  return { plugin: new data.DataSourcePlugin(VarnholtDataSource) };
});
