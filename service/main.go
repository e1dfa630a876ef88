// Command lantu-service is the reference account service of the Lantu client.
package main

import (
	"context"
	"encoding/json"
	"errors"
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"net/http"
	"os"
	"os/signal"
	"path/filepath"
	"syscall"
	"time"

	"lantu/service/server"
)

type options struct {
	listen    string
	dataDir   string
	nodesFile string
	releases  string
	demo      bool
	trialPlan string
	trialDays int
}

const usageHead = `lantu-service: 澜途账号服务

用法: lantu-service [--listen 地址:端口] [--data 目录] [--nodes 文件] [--releases 目录] [--demo]

`

// parseOptions reads the command line. errHelp means --help was asked for.
func parseOptions(args []string, stderr io.Writer) (options, error) {
	var o options
	fs := flag.NewFlagSet("lantu-service", flag.ContinueOnError)
	fs.SetOutput(stderr)
	fs.StringVar(&o.listen, "listen", "127.0.0.1:8899", "监听地址")
	fs.StringVar(&o.dataDir, "data", "./lantu-service-data", "数据目录（保存账号数据库）")
	fs.StringVar(&o.nodesFile, "nodes", "", "节点文件（JSON 数组）；默认为数据目录下的 nodes.json，文件不存在即没有节点")
	fs.StringVar(&o.releases, "releases", "", "发布目录，内含 release/ 与 test/ 子目录；默认为数据目录下的 releases")
	fs.BoolVar(&o.demo, "demo", false, "同时在本机回环地址上运行演示代理服务器，并作为节点下发")
	fs.StringVar(&o.trialPlan, "trial-plan", "试用套餐", "新账号与游客的试用套餐名称")
	fs.IntVar(&o.trialDays, "trial-days", 7, "试用天数；0 表示不限期")
	fs.Usage = func() {
		fmt.Fprint(fs.Output(), usageHead)
		fs.PrintDefaults()
	}
	if err := fs.Parse(args); err != nil {
		return o, err
	}
	if fs.NArg() > 0 {
		return o, fmt.Errorf("多余的参数: %q", fs.Args())
	}
	if _, _, err := net.SplitHostPort(o.listen); err != nil {
		return o, fmt.Errorf("--listen 地址无效 %q: %v", o.listen, err)
	}
	if o.dataDir == "" {
		return o, errors.New("--data 不能为空")
	}
	if o.trialDays < 0 {
		return o, errors.New("--trial-days 不能为负数")
	}
	if o.trialPlan == "" {
		return o, errors.New("--trial-plan 不能为空")
	}
	if o.nodesFile == "" {
		o.nodesFile = filepath.Join(o.dataDir, "nodes.json")
	}
	if o.releases == "" {
		o.releases = filepath.Join(o.dataDir, "releases")
	}
	return o, nil
}

// service is a running instance: listener, store and demo servers.
type service struct {
	http  *http.Server
	ln    net.Listener
	store *server.Store
	api   *server.Server
	demo  io.Closer
}

func start(o options, logger *log.Logger) (*service, error) {
	store, err := server.OpenStore(o.dataDir)
	if err != nil {
		return nil, err
	}
	var demoNodes []json.RawMessage
	var demo io.Closer
	if o.demo {
		demoNodes, demo, err = startDemo(logger)
		if err != nil {
			store.Close()
			return nil, fmt.Errorf("演示服务器无法启动: %w", err)
		}
	}
	cleanup := func() {
		if demo != nil {
			demo.Close()
		}
		store.Close()
	}
	nodes, err := server.NewNodeSource(o.nodesFile, demoNodes, logger)
	if err != nil {
		cleanup()
		return nil, err
	}
	api := server.New(store, nodes, server.NewReleases(o.releases, logger), server.Config{
		TrialPlan: o.trialPlan, TrialDays: o.trialDays, Log: logger,
	})
	ln, err := net.Listen("tcp", o.listen)
	if err != nil {
		cleanup()
		return nil, fmt.Errorf("无法监听 %s: %w", o.listen, err)
	}
	srv := &http.Server{Handler: api, ReadHeaderTimeout: 10 * time.Second, IdleTimeout: 2 * time.Minute}
	svc := &service{http: srv, ln: ln, store: store, api: api, demo: demo}
	go srv.Serve(ln)
	return svc, nil
}

func (s *service) addr() string { return s.ln.Addr().String() }

func (s *service) stop() {
	ctx, cancel := context.WithTimeout(context.Background(), 5*time.Second)
	defer cancel()
	s.api.Close()
	s.http.Shutdown(ctx)
	s.store.Close()
	if s.demo != nil {
		s.demo.Close()
	}
}

func run(args []string, stderr io.Writer, stopCh <-chan os.Signal) int {
	o, err := parseOptions(args, stderr)
	if errors.Is(err, flag.ErrHelp) {
		return 0
	}
	if err != nil {
		fmt.Fprintf(stderr, "lantu-service: %v\n", err)
		return 2
	}
	logger := log.New(stderr, "", log.LstdFlags)
	svc, err := start(o, logger)
	if err != nil {
		fmt.Fprintf(stderr, "lantu-service: %v\n", err)
		return 1
	}
	logger.Printf("lantu-service 已启动: http://%s（数据目录 %s）", svc.addr(), o.dataDir)
	<-stopCh
	logger.Printf("正在停止")
	svc.stop()
	return 0
}

func main() {
	sig := make(chan os.Signal, 1)
	signal.Notify(sig, os.Interrupt, syscall.SIGTERM)
	os.Exit(run(os.Args[1:], os.Stderr, sig))
}
