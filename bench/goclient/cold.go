package main

import (
	"context"
	"fmt"
	"time"

	"larchbench/pluginv2"
)

// How a large query meets the plugin when it is not warm, all in one process: its first call,
// six calls back to back (the back-to-back figure is calls 3-6), calls after an idle pause (a
// panel refreshing), and the RSS the process keeps once its queries stop.
type coldResult struct {
	FirstMs          float64   `json:"firstMs"`
	FirstCPUMs       float64   `json:"firstCpuMs"`
	BackToBackMs     float64   `json:"backToBackMs"`
	BackToBackRuns   []float64 `json:"backToBackRunsMs"`
	BackToBackCPUMs  float64   `json:"backToBackCpuMs"`
	IdleS            float64   `json:"idleS"`
	AfterIdleMs      float64   `json:"afterIdleMs"`
	AfterIdleRuns    []float64 `json:"afterIdleRunsMs"`
	AfterIdleCPUMs   float64   `json:"afterIdleCpuMs"`
	FirstRatio       float64   `json:"firstOverBackToBack"`
	AfterIdleRatio   float64   `json:"afterIdleOverBackToBack"`
	RssBeforeMB      float64   `json:"rssBeforeFirstMB"`
	PeakRssMB        float64   `json:"peakRssMB"`
	SettleS          float64   `json:"settleS"`
	RssSettledMB     float64   `json:"rssSettledMB"`
	KeptOverBeforeMB float64   `json:"keptOverBeforeMB"`
}

func cold(p *pluginProcess, data pluginv2.DataClient, req *pluginv2.QueryDataRequest, idle time.Duration, pauses int, settle time.Duration) (*coldResult, error) {
	call := func() (float64, float64, error) {
		cpu0 := p.cpu()
		t0 := time.Now()
		reply, err := data.QueryData(context.Background(), req)
		t := ms(time.Since(t0))
		if err == nil {
			_, err = checkReply(reply)
		}
		return t, ms(p.cpu() - cpu0), err
	}
	// The process has started and answered the handshake; let its start-up settle first.
	time.Sleep(500 * time.Millisecond)
	r := &coldResult{IdleS: idle.Seconds(), SettleS: settle.Seconds(), RssBeforeMB: float64(p.statusKB("VmRSS")) / 1024}
	var err error
	if r.FirstMs, r.FirstCPUMs, err = call(); err != nil {
		return nil, err
	}
	var cpus []float64
	for i := 2; i <= 6; i++ {
		t, c, err := call()
		if err != nil {
			return nil, err
		}
		if i >= 3 {
			r.BackToBackRuns, cpus = append(r.BackToBackRuns, t), append(cpus, c)
		}
	}
	r.BackToBackMs, r.BackToBackCPUMs = median(r.BackToBackRuns), median(cpus)
	cpus = nil
	for i := 0; i < pauses; i++ {
		time.Sleep(idle)
		t, c, err := call()
		if err != nil {
			return nil, err
		}
		r.AfterIdleRuns, cpus = append(r.AfterIdleRuns, t), append(cpus, c)
	}
	r.AfterIdleMs, r.AfterIdleCPUMs = median(r.AfterIdleRuns), median(cpus)
	r.FirstRatio, r.AfterIdleRatio = r.FirstMs/r.BackToBackMs, r.AfterIdleMs/r.BackToBackMs
	r.PeakRssMB = float64(p.statusKB("VmHWM")) / 1024
	if settle > 0 {
		time.Sleep(settle)
		r.RssSettledMB = float64(p.statusKB("VmRSS")) / 1024
		r.KeptOverBeforeMB = r.RssSettledMB - r.RssBeforeMB
	}
	return r, nil
}

func (r *coldResult) print() {
	fmt.Printf("cold: first call %.0f ms (plugin CPU %.0f ms), %.2f x back to back\n", r.FirstMs, r.FirstCPUMs, r.FirstRatio)
	fmt.Printf("      back to back (calls 3-6) %.0f ms (CPU %.0f ms per call), runs %.0f\n", r.BackToBackMs, r.BackToBackCPUMs, r.BackToBackRuns)
	fmt.Printf("      after %.0f s idle %.0f ms (CPU %.0f ms), %.2f x back to back, runs %.0f\n", r.IdleS, r.AfterIdleMs, r.AfterIdleCPUMs, r.AfterIdleRatio, r.AfterIdleRuns)
	fmt.Printf("      RSS before the first call %.0f MiB, peak %.0f MiB", r.RssBeforeMB, r.PeakRssMB)
	if r.SettleS > 0 {
		fmt.Printf(", %.0f s after the last call %.0f MiB (%+.0f MiB)", r.SettleS, r.RssSettledMB, r.KeptOverBeforeMB)
	}
	fmt.Println()
}
