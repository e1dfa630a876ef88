// Command lantu-service is the reference account service of the Lantu client.
package main

import (
	"context"
	"crypto/tls"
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
	"runtime/debug"
	"strings"
	"syscall"
	"time"

	"lantu/service/server"
)

type options struct {
	listen     string
	dataDir    string
	nodesFile  string
	plansFile  string
	releases   string
	demo       bool
	trialPlan  string
	trialDays  int
	tlsCert    string
	tlsKey     string
	releaseKey string
	timeouts   timeouts
}

// timeouts bound how long one connection may hold the service.
type timeouts struct {
	readHeader, read, write, idle time.Duration
}

var defaultTimeouts = timeouts{readHeader: 10 * time.Second, read: 30 * time.Second,
	write: 60 * time.Second, idle: 2 * time.Minute}

// maxHeaderBytes is the most a request's header may take.
const maxHeaderBytes = 64 << 10

const usageHead = `lantu-service: 澜途账号服务

用法: lantu-service [--listen 地址:端口] [--data 目录] [--nodes 文件] [--releases 目录] [--demo]
                    [--tls-cert 文件 --tls-key 文件] [--release-key 文件]
      lantu-service keygen 文件    生成发布签名密钥对（文件与 文件.pub）
      lantu-service messages [--data 目录] [--all] [--reply 编号 回复内容]
                                   列出未回复的用户留言，或回复一条

`

// parseOptions reads the command line. errHelp means --help was asked for.
func parseOptions(args []string, stderr io.Writer) (options, error) {
	var o options
	fs := flag.NewFlagSet("lantu-service", flag.ContinueOnError)
	fs.SetOutput(stderr)
	fs.StringVar(&o.listen, "listen", "127.0.0.1:8899", "监听地址")
	fs.StringVar(&o.dataDir, "data", "./lantu-service-data", "数据目录（保存账号数据库）")
	fs.StringVar(&o.nodesFile, "nodes", "", "节点文件（JSON 数组）；默认为数据目录下的 nodes.json，文件不存在即没有节点")
	fs.StringVar(&o.plansFile, "plans", "", "套餐文件（JSON 数组，每项含 name、days、price）；默认为数据目录下的 plans.json")
	fs.StringVar(&o.releases, "releases", "", "发布目录，内含 release/ 与 test/ 子目录；默认为数据目录下的 releases")
	fs.BoolVar(&o.demo, "demo", false, "同时在本机回环地址上运行演示代理服务器，并作为节点下发")
	fs.StringVar(&o.trialPlan, "trial-plan", "试用套餐", "新账号与游客的试用套餐名称")
	fs.IntVar(&o.trialDays, "trial-days", 7, "试用天数；0 表示不限期")
	fs.StringVar(&o.tlsCert, "tls-cert", "", "TLS 证书文件（PEM，可含中间证书）；与 --tls-key 一起给出时以 https 提供服务")
	fs.StringVar(&o.tlsKey, "tls-key", "", "TLS 私钥文件（PEM）")
	fs.StringVar(&o.releaseKey, "release-key", "", "发布签名私钥文件（由 keygen 生成）；不给出则不公布任何更新")
	o.timeouts = defaultTimeouts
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
	if (o.tlsCert == "") != (o.tlsKey == "") {
		return o, errors.New("--tls-cert 与 --tls-key 需同时给出")
	}
	if o.nodesFile == "" {
		o.nodesFile = filepath.Join(o.dataDir, "nodes.json")
	}
	if o.releases == "" {
		o.releases = filepath.Join(o.dataDir, "releases")
	}
	if o.plansFile == "" {
		o.plansFile = filepath.Join(o.dataDir, "plans.json")
	}
	return o, nil
}

// service is a running instance: listener, store and demo servers.
type service struct {
	http  *http.Server
	ln    net.Listener
	tls   bool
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
	cfg := server.Config{TrialPlan: o.trialPlan, TrialDays: o.trialDays, Log: logger,
		MaxSockets: socketBudget(logger), PlansFile: o.plansFile}
	if o.releaseKey != "" {
		if cfg.ReleaseKey, err = server.LoadReleaseKey(o.releaseKey); err != nil {
			cleanup()
			return nil, err
		}
	}
	var tlsConfig *tls.Config
	if o.tlsCert != "" {
		cert, err := tls.LoadX509KeyPair(o.tlsCert, o.tlsKey)
		if err != nil {
			cleanup()
			return nil, fmt.Errorf("TLS 证书或私钥无法读取: %w", err)
		}
		tlsConfig = &tls.Config{Certificates: []tls.Certificate{cert}, MinVersion: tls.VersionTLS12}
	}
	api := server.New(store, nodes, server.NewReleases(o.releases, logger), cfg)
	ln, err := net.Listen("tcp", o.listen)
	if err != nil {
		cleanup()
		return nil, fmt.Errorf("无法监听 %s: %w", o.listen, err)
	}
	t := o.timeouts
	srv := &http.Server{Handler: api, ReadHeaderTimeout: t.readHeader, ReadTimeout: t.read,
		WriteTimeout: t.write, IdleTimeout: t.idle, MaxHeaderBytes: maxHeaderBytes,
		TLSConfig: tlsConfig, ErrorLog: logger}
	svc := &service{http: srv, ln: ln, tls: tlsConfig != nil, store: store, api: api, demo: demo}
	if svc.tls {
		go srv.ServeTLS(ln, "", "")
	} else {
		go srv.Serve(ln)
	}
	return svc, nil
}

func (s *service) addr() string { return s.ln.Addr().String() }

func (s *service) url() string {
	if s.tls {
		return "https://" + s.addr()
	}
	return "http://" + s.addr()
}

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
	if len(args) > 0 && args[0] == "keygen" {
		return keygen(args[1:], stderr)
	}
	if len(args) > 0 && args[0] == "messages" {
		return messages(args[1:], os.Stdout, stderr)
	}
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
	logger.Printf("lantu-service 已启动: %s（数据目录 %s）", svc.url(), o.dataDir)
	if o.releaseKey == "" {
		logger.Printf("未设置 --release-key：更新公告不带签名，客户端不会安装")
	}
	<-stopCh
	logger.Printf("正在停止")
	svc.stop()
	return 0
}

// keygen writes a release signing key pair: FILE (private, owner-only) and
// FILE.pub (the public key the client is built with).
func keygen(args []string, stderr io.Writer) int {
	if len(args) != 1 || args[0] == "" || args[0][0] == '-' {
		fmt.Fprintln(stderr, "用法: lantu-service keygen 文件")
		return 2
	}
	pub, err := server.GenerateReleaseKey(args[0])
	if err != nil {
		fmt.Fprintf(stderr, "lantu-service: 无法生成密钥对: %v\n", err)
		return 1
	}
	fmt.Fprintf(stderr, "私钥: %s\n公钥: %s.pub\n构建客户端时设置 -DLANTU_UPDATE_PUBLIC_KEY=%s\n", args[0], args[0], pub)
	return 0
}

// messages is the operator's side of the support inbox: it lists the
// unanswered messages (all of them with --all), or stores a reply.
func messages(args []string, stdout, stderr io.Writer) int {
	fs := flag.NewFlagSet("lantu-service messages", flag.ContinueOnError)
	fs.SetOutput(stderr)
	dataDir := fs.String("data", "./lantu-service-data", "数据目录（保存账号数据库）")
	all := fs.Bool("all", false, "同时列出已回复的留言")
	reply := fs.Int64("reply", 0, "要回复的留言编号；回复内容为其后的参数")
	if err := fs.Parse(args); err != nil {
		if errors.Is(err, flag.ErrHelp) {
			return 0
		}
		return 2
	}
	if (*reply == 0) != (fs.NArg() == 0) {
		fmt.Fprintln(stderr, "用法: lantu-service messages [--data 目录] [--all] [--reply 编号 回复内容]")
		return 2
	}
	store, err := server.OpenStore(*dataDir)
	if err != nil {
		fmt.Fprintf(stderr, "lantu-service: %v\n", err)
		return 1
	}
	defer store.Close()
	ctx := context.Background()
	if *reply != 0 {
		text, err := server.CleanMessage(strings.Join(fs.Args(), " "))
		if err != nil {
			fmt.Fprintf(stderr, "lantu-service: %v\n", err)
			return 2
		}
		err = store.ReplyMessage(ctx, *reply, text, time.Now().Unix())
		if server.IsNotFound(err) {
			fmt.Fprintf(stderr, "lantu-service: 没有编号为 %d 的留言\n", *reply)
			return 1
		}
		if err != nil {
			fmt.Fprintf(stderr, "lantu-service: %v\n", err)
			return 1
		}
		fmt.Fprintf(stdout, "已回复留言 %d\n", *reply)
		return 0
	}
	list, err := store.Inbox(ctx, *all)
	if err != nil {
		fmt.Fprintf(stderr, "lantu-service: %v\n", err)
		return 1
	}
	if len(list) == 0 {
		fmt.Fprintln(stdout, "没有待回复的留言")
		return 0
	}
	for _, m := range list {
		// %q: a message is the user's text, never terminal control codes.
		fmt.Fprintf(stdout, "#%d  %s  %s\n  留言: %q\n", m.ID, time.Unix(m.Created, 0).Format("2006-01-02 15:04"),
			m.Account, m.Content)
		if m.Replied != 0 {
			fmt.Fprintf(stdout, "  回复: %q\n", m.Reply)
		}
	}
	return 0
}

func main() {
	// Every password hash leaves 19 MiB of garbage; a soft limit has the
	// collector hand it back to the system before the heap doubles. The
	// operator's GOMEMLIMIT wins.
	if os.Getenv("GOMEMLIMIT") == "" {
		debug.SetMemoryLimit(128 << 20)
	}
	sig := make(chan os.Signal, 1)
	signal.Notify(sig, os.Interrupt, syscall.SIGTERM)
	os.Exit(run(os.Args[1:], os.Stderr, sig))
}
