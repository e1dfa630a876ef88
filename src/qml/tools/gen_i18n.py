#!/usr/bin/env python3
"""Writes src/qml/lib/i18n_tables.js from the tables below.

The Simplified Chinese texts are the source. English is written by hand here;
Traditional Chinese is made mechanically with OpenCC (profile s2twp: Taiwan
standard characters with Taiwanese phrasing). Run it after editing a table:

    python3 src/qml/tools/gen_i18n.py [--out PATH]
"""
import json
import os
import subprocess
import sys

PROFILE = "s2twp"
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib", "i18n_tables.js")

# (Simplified Chinese, English)
EN = [
    # connection states and controller messages
    ("未连接", "Disconnected"),
    ("连接中", "Connecting"),
    ("已连接", "Connected"),
    ("断开中", "Disconnecting"),
    ("连接失败", "Connection failed"),
    ("连接成功", "Connected"),
    ("sing-box 核心未加载", "sing-box core not loaded"),
    ("sing-box 启动失败", "sing-box failed to start"),
    ("sing-box 启动失败，请检查节点或权限", "sing-box failed to start. Check the node or permissions"),
    ("sing-box 核心未就绪", "sing-box core is not ready"),
    ("上次运行留下的断线保护已解除", "The Kill Switch left by the previous run has been lifted"),
    ("singbox.dll 缺少必要的导出函数", "singbox.dll lacks required exported functions"),
    ("暂无可用节点，请检查网络后刷新节点或重新登录", "No nodes available. Check your network, refresh, or sign in again"),
    ("节点不存在", "Node not found"),
    ("该节点已到期", "This node has expired"),
    ("生成配置失败", "Failed to generate configuration"),
    ("隧道握手超时，连接已中断", "Tunnel handshake timed out; connection lost"),
    ("系统隧道需要 lantu-helper 服务：请安装澜途软件包并将当前用户加入 lantu 组，或在设置中改用本地代理模式",
     "The system VPN needs the lantu-helper service: install the Lantu package and add your user to the lantu group, or switch to the local proxy in Settings"),
    ("断线保护仍在生效，网络已阻断，请重新连接", "The kill switch is still on and the network is blocked. Connect again"),
    ("断线保护（Kill Switch）未能启用，连接已断开", "Kill Switch could not be enabled; disconnected"),
    ("已连接，但节点没有响应", "Connected, but the node does not answer"),
    ("没有创建系统隧道的权限，请以管理员身份运行或改用本地代理模式",
     "No permission to create the system tunnel. Run as administrator or switch to local proxy mode"),
    ("节点的加密方式无效", "The node's cipher is not supported"),
    ("节点密钥无效", "The node's key is invalid"),
    ("节点地址无效", "The node's address is invalid"),
    ("核心拒绝了该节点的配置，详情见日志", "The core refused this node's settings; see the log for details"),
    # product
    ("澜途", "Lantu"),
    ("澜途 测试版", "Lantu Beta"),
    ("澜途测试版", "Lantu Beta"),
    ("测试版", "Beta"),
    ("/澜途-Setup-v", "/Lantu-Setup-v"),
    ("[Auth] 后台地址:", "[Auth] Service address:"),
    # catalogue
    ("未测速", "Not measured"),
    ("未命名节点", "Unnamed node"),
    ("订阅节点", "Subscription node"),
    ("配置无效：缺少 PrivateKey / PublicKey / Address", "Invalid config: missing PrivateKey / PublicKey / Address"),
    ("订阅数据格式错误", "Invalid subscription data"),
    # share links
    ("从剪贴板导入", "Import from clipboard"),
    ("导入结果", "Import result"),
    ("第 {0} 条链接：", "Link {0}: "),
    ("没有可导入的节点链接", "No node links to import"),
    ("无法识别的链接", "Unrecognised link"),
    ("订阅地址不会被下载，请粘贴订阅内容", "Subscription addresses are not downloaded; paste the subscription content"),
    ("链接过长", "Link too long"),
    ("内容过大", "Too much text"),
    ("base64 内容无效", "Invalid base64 content"),
    ("节点信息不是有效的 JSON", "Node data is not valid JSON"),
    ("缺少服务器地址", "Server address missing"),
    ("服务器地址无效", "Invalid server address"),
    ("端口无效", "Invalid port"),
    ("用户 ID 无效", "Invalid user ID"),
    ("缺少密码", "Password missing"),
    ("加密方式不受支持", "Unsupported cipher"),
    ("Shadowsocks 2022 密钥无效", "Invalid Shadowsocks 2022 key"),
    ("不支持 Shadowsocks 插件", "Shadowsocks plugins are not supported"),
    ("不支持的传输方式", "Unsupported transport"),
    ("不支持的安全类型", "Unsupported security type"),
    ("不支持的 flow", "Unsupported flow"),
    ("不支持 alterId 不为 0 的 VMess", "VMess with a non-zero alterId is not supported"),
    ("REALITY 参数无效", "Invalid REALITY parameters"),
    ("不支持的混淆方式", "Unsupported obfuscation"),
    ("缺少混淆密码", "Obfuscation password missing"),
    ("不支持证书指纹校验 (pinSHA256)", "Certificate pinning (pinSHA256) is not supported"),
    ("WireGuard 密钥无效", "Invalid WireGuard key"),
    ("WireGuard 接口地址无效", "Invalid WireGuard interface address"),
    ("AllowedIPs 无效", "Invalid AllowedIPs"),
    ("reserved 无效", "Invalid reserved bytes"),
    ("MTU 无效", "Invalid MTU"),
    ("keepalive 无效", "Invalid keepalive"),
    ("不支持预共享密钥", "Preshared keys are not supported"),
    ("带宽无效", "Invalid bandwidth"),
    # account
    ("请先登录", "Please sign in first"),
    ("游客", "Guest"),
    ("连接中断，正在重试…", "Connection interrupted, retrying…"),
    ("登录成功", "Signed in"),
    ("已进入游客体验", "Signed in as guest"),
    ("登录失败", "Sign-in failed"),
    ("注册成功，请登录", "Registered. Please sign in"),
    ("注册失败", "Registration failed"),
    ("已退出登录", "Signed out"),
    ("无有效期", "No expiry"),
    ("订阅已到期或无权限", "Subscription expired or no permission"),
    ("登录状态已失效，请重新登录", "Your session has expired, please sign in again"),
    ("账号已在其他设备登录", "Your account signed in on another device"),
    ("服务器回复过大，已停止接收", "The server's reply was too large; stopped receiving"),
    ("订阅数据超过 16 MiB，已忽略", "Subscription data exceeds 16 MiB and was ignored"),
    ("节点数量超过 10000 个，仅保留前 10000 个", "More than 10000 nodes; only the first 10000 are kept"),
    ("安装包大小超出公布的大小，已停止下载", "The installer is larger than announced; download stopped"),
    # texts the reference service sends
    ("试用套餐", "Trial plan"),
    ("体验套餐", "Starter plan"),
    ("年度套餐", "Annual plan"),
    ("注册成功", "Registered"),
    ("账号或密码错误", "Wrong account or password"),
    ("该账号或邮箱已被注册", "This account or email is already registered"),
    ("账号需为 3 到 64 个字符，且不能包含空白", "The account must be 3 to 64 characters without spaces"),
    ("邮箱格式不正确", "Invalid email address"),
    ("设备标识无效", "Invalid device ID"),
    ("登录已失效，请重新登录", "Your session has expired, please sign in again"),
    ("您的账号已在其他设备登录，请重新登录", "Your account signed in on another device, please sign in again"),
    ("套餐已到期，请续费后使用", "Your plan has expired, please renew to continue"),
    ("暂无可用更新", "No update available"),
    ("服务器内部错误", "Internal server error"),
    ("请求格式错误", "Malformed request"),
    ("请求内容过大", "Request too large"),
    ("服务器繁忙，请稍后再试", "The server is busy, please try again later"),
    ("登录请求过于频繁，请稍后再试", "Too many sign-in requests at once, please try again shortly"),
    ("创建游客账号过于频繁，请稍后再试", "Too many new guest accounts, please try again later"),
    ("请求内容类型必须为 application/json", "The request content type must be application/json"),
    ("不接受来自其他网页的请求", "Requests from other web pages are not accepted"),
    ("接口不存在", "Endpoint not found"),
    ("安装包不存在", "Installer not found"),
    ("本机演示节点", "Local demo node"),
    # update
    ("无法写入更新文件，请检查磁盘空间或权限", "Cannot write update file, check disk space or permissions"),
    ("服务器尚未放置该版本安装包（404），请稍后重试或到官网下载", "The server has not published this package yet (404); please retry later or download from the website"),
    ("安装包校验失败（SHA256 不一致），已自动丢弃，请重试或前往官网下载", "Package verification failed (SHA256 mismatch) and was discarded; retry or download from the website"),
    ("保存更新包失败，请检查磁盘空间", "Failed to save update package, check disk space"),
    ("更新包尚未就绪，请稍后重试", "The update is not ready yet, please retry later"),
    ("正在安装新版本，客户端即将自动重启…", "Installing the new version, the app will restart shortly…"),
    ("无法启动安装程序，请到官网下载安装包覆盖安装", "Cannot start the installer; please download it from the website and install over"),
    ("服务器未提供安装包校验值（SHA256），已停止更新，请到官网下载", "The server did not provide the package checksum (SHA256); the update was stopped, please download from the website"),
    ("此版本未内置更新签名公钥，无法自动更新，请到官网下载新版本", "This build has no update signing key and cannot update itself; please download the new version from the website"),
    ("更新信息签名无效，已拒绝此次更新", "The update information is not validly signed; the update was refused"),
    ("更新信息已过期，已拒绝此次更新", "The update information has expired; the update was refused"),
    ("更新信息不属于本渠道，已拒绝此次更新", "The update information is for another channel; the update was refused"),
    ("发现新版本", "New version available"),
    ("检查更新", "Check for updates"),
    ("正在检查更新…", "Checking for updates…"),
    # tray
    ("澜途 — 已连接", "Lantu — Connected"),
    ("澜途 — 未连接", "Lantu — Disconnected"),
    ("连接", "Connect"),
    ("断开", "Disconnect"),
    ("显示主界面", "Show window"),
    ("退出", "Quit"),
    # the tray's own Traditional forms
    ("連接", "Connect"),
    ("結束", "Quit"),
    # language names and their glyphs read the same in every language
    ("简体中文", "简体中文"),
    ("繁體中文", "繁體中文"),
    ("简", "简"),
    ("繁", "繁"),
    # main window
    ("首页", "Home"),
    ("节点列表", "Nodes"),
    ("个人中心", "Account"),
    ("会员充值", "Plans"),
    ("分享好友", "Share"),
    ("下载客户端", "Download"),
    ("代理设置", "Proxy settings"),
    ("常见问题", "FAQ"),
    ("关于", "About"),
    ("已复制", "Copied"),
    ("正在刷新节点…", "Refreshing nodes…"),
    ("安全 · 私密 · 自由", "Secure · Private · Free"),
    ("导航", "Navigation"),
    ("服务", "Services"),
    ("下载安卓/iOS/PC", "Download Android/iOS/PC"),
    ("更多", "More"),
    ("联系客服", "Support"),
    ("发现新版本 v", "New version v"),
    ("当前版本 v", "Current version v"),
    ("修复已知问题，提升连接稳定性与使用体验。", "Bug fixes and connection stability improvements."),
    ("正在自动下载新版本… ", "Downloading the new version… "),
    ("正在连接下载服务器…", "Connecting to update server…"),
    ("下载完成，正在校验安装包…", "Download complete, verifying package…"),
    ("新版本已下载并校验完成，安装后客户端会自动重启", "New version verified. The app will restart after installation"),
    ("正在启动安装程序，客户端即将自动重启…", "Starting installer, the app will restart shortly…"),
    ("更新失败，请重试", "Update failed. Please try again"),
    ("检查更新失败：服务器返回的版本信息无效", "Update check failed: the server sent an invalid version"),
    ("后台下载，完成后提醒我", "Download in background"),
    ("校验中…", "Verifying…"),
    ("立即安装并重启", "Install & restart"),
    ("稍后再说", "Later"),
    ("重试下载", "Retry download"),
    ("关闭", "Close"),
    ("遇到问题或有建议？点击「在线留言」写下问题或建议，客服会在后台查看并尽快回复。",
     "Have a problem or a suggestion? Tap \u201cMessages\u201d and write it down; support reads every message and replies as soon as possible."),
    ("在线留言", "Messages"),
    ("复制设备 ID", "Copy device ID"),
    ("已复制设备 ID", "Device ID copied"),
    ("用户协议", "Terms of Service"),
    ("隐私政策", "Privacy Policy"),
    # home
    ("一键澜途 · 畅联全球网络", "One tap to the whole world's network"),
    ("全球节点 · 一键连接", "Global nodes · One-tap connect"),
    ("好友邀请计划", "Invite friends"),
    ("邀好友得奖励", "Invite & earn"),
    ("双方最高各得", "Both of you get up to"),
    ("30 天", "30 days"),
    ("会员", " of membership"),
    ("分享给好友", "Share with friends"),
    ("选择节点", "Choose a node"),
    ("连接中…", "Connecting…"),
    ("点击连接", "Tap to connect"),
    ("下载", "Down"),
    ("上传", "Up"),
    ("时长", "Time"),
    # servers
    ("中国香港", "Hong Kong, China"),
    ("日本", "Japan"),
    ("美国", "United States"),
    ("中国台湾", "Taiwan, China"),
    ("新加坡", "Singapore"),
    ("马来西亚", "Malaysia"),
    ("其他节点", "Other nodes"),
    ("暂无节点", "No nodes yet"),
    ("登录账号后会自动获取节点列表", "Sign in to load your node list automatically"),
    ("当前账号未开通会员或订阅已到期，开通后会自动下发节点", "No active membership or subscription expired. Nodes are delivered automatically after subscribing"),
    ("去开通会员", "Subscribe"),
    ("即将上线", "Coming soon"),
    (" 个节点 ", " nodes "),
    ("管理节点", "Manage node"),
    ("节点名称", "Node name"),
    ("删除", "Delete"),
    ("取消", "Cancel"),
    ("保存", "Save"),
    # settings
    ("设置", "Settings"),
    ("外观", "Appearance"),
    ("选择浅色或暗夜模式。", "Choose light or dark mode."),
    ("浅", "L"),
    ("浅色模式", "Light mode"),
    ("始终使用浅色界面。", "Always use the light interface."),
    ("暗", "D"),
    ("暗夜模式", "Dark mode"),
    ("深色背景，适合夜间使用。", "Dark background, easier on the eyes at night."),
    ("语言", "Language"),
    ("选择界面显示语言。", "Choose the display language."),
    ("隧道模式", "Tunnel mode"),
    ("选择流量的捕获方式。更改后需重新连接以生效。", "How traffic is captured. Reconnect to apply changes."),
    ("盾", "VPN"),
    ("系统隧道", "System VPN"),
    ("接管全部电脑流量（需管理员权限）。", "Captures all computer traffic (requires administrator)."),
    ("代", "PXY"),
    ("本地代理", "Local proxy"),
    ("HTTP/SOCKS：127.0.0.1:1080，无需管理员权限，需在浏览器或应用中手动填写代理。",
     "HTTP/SOCKS at 127.0.0.1:1080. No administrator needed; set the proxy manually in your browser or apps."),
    ("路由", "Routing"),
    ("选择流量的路由方式。更改后需重新连接以生效。", "How traffic is routed. Reconnect to apply changes."),
    ("分", "SMT"),
    ("智能分流", "Smart routing"),
    ("国内直连，其余走代理。", "Chinese sites direct, others via proxy."),
    ("球", "ALL"),
    ("自", "OWN"),
    ("自定义路由", "Custom routing"),
    ("下面列出的地址段直连，其余走代理。", "The address ranges listed below go direct; the rest through the proxy."),
    ("直连地址段", "Direct address ranges"),
    ("不是地址段：", "Not an address range: "),
    ("保存路由", "Save routes"),
    ("其他 DNS 服务器", "Other DNS server"),
    ("请输入 IPv4 或 IPv6 地址", "Enter an IPv4 or IPv6 address"),
    ("本地代理端口", "Local proxy ports"),
    ("每个端口都接受 HTTP 与 SOCKS（1024–65535）。更改后需重新连接以生效。",
     "Each port takes HTTP and SOCKS (1024–65535). Reconnect to apply changes."),
    ("HTTP 端口（系统代理指向此端口）", "HTTP port (the system proxy points here)"),
    ("SOCKS 端口", "SOCKS port"),
    ("端口须在 1024 到 65535 之间", "The port must be between 1024 and 65535"),
    ("全局模式（无规则）", "Global (no rules)"),
    ("全部走代理，不使用分流规则。", "All traffic via proxy, no split rules."),
    ("局域网共享", "LAN sharing"),
    ("允许其他设备使用本机代理。更改后需重新连接以生效。", "Let other devices use this proxy. Reconnect to apply changes."),
    ("享", "LAN"),
    ("允许局域网", "Allow LAN"),
    ("共享代理的用户名和密码（可选，留空则不需要）", "User name and password for the shared proxy (optional; leave empty for none)"),
    ("用户名", "User name"),
    ("对局域网开放 HTTP/SOCKS 0.0.0.0:1080。", "Opens HTTP/SOCKS on 0.0.0.0:1080 to the LAN."),
    ("机", "LOC"),
    ("仅本机", "This device only"),
    ("代理仅限本机 127.0.0.1。", "Proxy listens on 127.0.0.1 only."),
    ("远程 DNS", "Remote DNS"),
    ("域名经节点远程解析，避免本地 DNS 污染。更改后需重新连接以生效。",
     "Resolve domains via the node to avoid local DNS poisoning. Reconnect to apply changes."),
    ("稳", "Std"),
    ("快", "Fast"),
    ("备", "Alt"),
    ("系统行为", "System behavior"),
    ("桌面端窗口与托盘行为。", "Window and tray behavior on desktop."),
    ("断线保护（Kill Switch）", "Kill Switch"),
    ("系统隧道断开时自动阻断网络，防止数据泄露", "Block network access if the system tunnel drops, preventing data leaks"),
    ("关闭时最小化到托盘", "Minimize to tray on close"),
    ("点击关闭按钮时隐藏到系统托盘而非退出", "Hide to the system tray instead of quitting when the close button is clicked"),
    ("启动时最小化", "Start minimized"),
    ("启动后直接隐藏到系统托盘", "Hide to the system tray on launch"),
    ("开机自动启动", "Start at login"),
    ("登录桌面后自动打开客户端", "Open the client when you sign in to the desktop"),
    ("应用更新", "App updates"),
    ("打开应用时自动检查新版本。", "Check for new versions when the app opens."),
    ("启动时检查更新", "Check for updates on launch"),
    ("发现新版本时提示前往官网下载安装包。", "Prompt to download the new package from the website."),
    ("说明：电脑版「系统隧道」会创建虚拟网卡接管全部流量（需管理员权限）；「本地代理」模式不创建虚拟网卡，其他应用需手动把 HTTP/SOCKS 代理指向本机 127.0.0.1:1080（开启局域网共享后，同一网络下的其他设备也可使用本机 IP:1080）。",
     "Note: \u201cSystem VPN\u201d creates a virtual network adapter and captures all traffic (administrator required). \u201cLocal proxy\u201d does not create an adapter; other apps must set an HTTP/SOCKS proxy to 127.0.0.1:1080 manually (with LAN sharing enabled, other devices on the same network can use this computer's IP:1080)."),
    # sign-in
    ("请输入账号和密码", "Please enter your account and password"),
    ("创建账号", "Create account"),
    ("登录以继续使用", "Sign in to continue"),
    ("账号 / 邮箱", "Account / Email"),
    ("密码", "Password"),
    ("邮箱（用于找回账号）", "Email (for account recovery)"),
    ("密码至少 8 位，需同时包含字母和数字", "At least 8 characters, with both letters and digits"),
    ("登录", "Sign in"),
    ("注册", "Register"),
    ("请稍候…", "Please wait…"),
    ("游客登录 · 免注册体验", "Guest sign-in · No registration"),
    ("忘记密码？联系客服 ", "Forgot your password? Contact "),
    ("（点击复制）", " (tap to copy)"),
    ("已复制客服邮箱", "Support email copied"),
    ("登录/注册即表示同意", "By signing in or registering you agree to the "),
    ("《用户协议》", "Terms of Service"),
    ("《隐私政策》", "Privacy Policy"),
    ("和", " and "),
    # account page
    ("账号", "Account"),
    ("邮箱", "Email"),
    ("套餐", "Plan"),
    ("到期时间", "Expires"),
    ("设备 ID", "Device ID"),
    ("游客账号", "Guest account"),
    ("未设置", "Not set"),
    ("无套餐", "No plan"),
    ("退出登录", "Sign out"),
    ("本次连接", "This session"),
    ("游客账号仅保存在本设备，注册账号后可在多台设备使用。", "A guest account lives on this device only; register to use it on several devices."),
    # recharge page
    ("选择适合你的套餐，开通后节点会自动下发到客户端。", "Pick a plan; once it is active the nodes arrive in the app automatically."),
    ("暂无可购买的套餐", "No plans available"),
    ("刷新", "Refresh"),
    ("购买", "Buy"),
    ("天", " days"),
    ("元", " CNY"),
    # share page
    ("邀请好友注册并开通会员，双方都能获得会员时长奖励。", "Invite friends to register and subscribe; both of you earn extra membership time."),
    ("我的邀请码", "My invite code"),
    ("复制邀请码", "Copy invite code"),
    ("已复制邀请码", "Invite code copied"),
    ("注册账号后即可获得邀请码。", "Register an account to get an invite code."),
    ("邀请人数", "Invited"),
    ("获得奖励", "Rewards"),
    # download page
    ("在其他设备上使用澜途：安装对应平台的客户端，用同一账号登录即可。", "Use Lantu on your other devices: install the app for the platform and sign in with the same account."),
    ("电脑版，当前正在使用。", "Desktop app, the one you are using."),
    ("安卓版客户端。", "Android app."),
    ("iPhone 与 iPad 客户端。", "iPhone and iPad app."),
    ("复制官网地址", "Copy website address"),
    ("已复制官网地址", "Website address copied"),
    # FAQ page
    ("连接不上怎么办？", "What if I cannot connect?"),
    ("先在节点列表中换一个节点再试；仍然失败时点击右上角 ↻ 刷新节点，或退出后重新登录。", "Pick another node in the node list and try again; if it still fails, refresh the nodes with ↻ at the top right, or sign out and sign in again."),
    ("为什么提示需要管理员权限？", "Why does it ask for administrator rights?"),
    ("「系统隧道」会创建虚拟网卡；不方便授权时可在代理设置中改用「本地代理」。", "\u201cSystem VPN\u201d creates a virtual network adapter; if you cannot grant that, switch to \u201cLocal proxy\u201d in the proxy settings."),
    ("国内网站变慢了？", "Chinese sites got slower?"),
    ("在代理设置中选择「智能分流」，国内网站会直接连接。", "Choose \u201cSmart routing\u201d in the proxy settings so Chinese sites are reached directly."),
    ("为什么节点列表是空的？", "Why is the node list empty?"),
    ("节点随会员下发；会员到期或尚未开通时列表为空，开通后会自动出现。", "Nodes come with the membership; when it has expired or not started the list is empty, and the nodes appear once it is active."),
    ("还有其他问题？", "Anything else?"),
    ("通过「联系客服」给我们留言。", "Leave us a message through \u201cSupport\u201d."),
    # about page
    ("版本", "Version"),
    ("渠道", "Channel"),
    ("正式版", "Release"),
    ("一键连接全球网络的桌面客户端。", "A desktop client that connects you to the world's network in one tap."),
    # message page
    ("我的留言", "My messages"),
    ("写下你的问题或建议…", "Write your question or suggestion…"),
    ("发送", "Send"),
    ("发送中…", "Sending…"),
    ("暂无留言", "No messages yet"),
    ("留言最多 500 字", "A message may have at most 500 characters"),
    ("没有系统密钥服务，下次启动需重新登录", "No secret service: sign in again next start"),
    ("留言已提交，客服会尽快回复", "Message sent; support will reply soon"),
    ("留言提交失败", "Message not sent"),
    ("留言过于频繁，请稍后再试", "Too many messages; please try again later"),
    ("留言内容不能为空", "The message is empty"),
    ("联系客服开通", "Contact support to subscribe"),
    ("不限期", "No time limit"),
    ("1 天", "1 day"),
    ("客服回复", "Reply from support"),
    ("等待回复", "Awaiting reply"),
    ("返回", "Back"),
    ("打开菜单", "Open menu"),
    ("刷新节点", "Refresh nodes"),
    ("本进程没有创建虚拟网卡的权限，系统隧道无法连接：需要管理员权限（Linux 上为 root 或 CAP_NET_ADMIN）。请以管理员身份运行，或改用本地代理。",
     "This process may not create the virtual adapter, so the system VPN cannot connect: it needs administrator rights (on Linux, root or CAP_NET_ADMIN). Run as administrator, or use the local proxy."),
    ("代理地址 {0}（点击复制）", "Proxy address {0} (click to copy)"),
    ("已复制代理地址", "Proxy address copied"),
    ("邀请码功能暂未开放，敬请期待。", "Invite codes are not available yet."),
    ("电脑版客户端。", "Desktop client."),
    ("1 个节点", "1 node"),
    ("已更新 1 个节点", "Updated 1 node"),
    # legal texts
    ("本协议是你与澜途之间关于使用本客户端及其服务的约定。登录或注册即表示你已阅读并同意本协议。",
     "These terms are the agreement between you and Lantu on the use of this app and its service. By signing in or registering you confirm that you have read and accept them."),
    ("你应遵守所在地的法律法规，不得利用本服务从事违法活动，不得干扰或攻击他人的网络与设备。",
     "You follow the laws where you are, do not use the service for unlawful activity, and do not disturb or attack other people's networks or devices."),
    ("账号仅限本人使用。因账号共享、转让或密码泄露造成的损失由账号持有人承担。",
     "An account is for its holder only. Losses caused by sharing, transferring or leaking the password are borne by the holder."),
    ("我们会尽力保证服务稳定，但不承诺服务不中断，也不对因网络环境造成的中断负责。",
     "We do our best to keep the service stable but cannot promise it never stops, and are not responsible for interruptions caused by the network."),
    ("我们可能更新本协议，更新后继续使用即视为接受新的协议。如有疑问，请联系：",
     "We may update these terms; continuing to use the app after an update means you accept them. Questions go to:"),
    ("我们只收集提供服务所必需的信息：账号、邮箱、设备 ID 和会员状态。",
     "We collect only what the service needs: your account, email, device ID and membership status."),
    ("我们不记录你访问的网站和传输的内容。连接日志只保存在本机，用于排查问题。",
     "We do not log the sites you visit or the data you send. The connection log stays on this computer and is used for troubleshooting."),
    ("登录凭据保存在系统的安全存储中，密码不会保存在本机。",
     "Your sign-in token is kept in the system's secure storage; your password is never stored on this computer."),
    ("我们不会出售你的个人信息，也不会向第三方提供，法律另有规定的除外。",
     "We never sell your personal data or pass it on to third parties, except where the law requires it."),
    ("你可以随时要求查询或删除你的账号信息，请联系：",
     "You can ask to see or delete your account data at any time:"),
]

# Messages with a variable part: (regular expression, English with $n,
# Simplified template with {n} that OpenCC turns into the Traditional one,
# a sample message for the tests).
PATTERNS = [
    (r"^登录失败次数过多，请 (\d+) 分钟后再试$", "Too many failed sign-ins, try again in $1 minutes", "登录失败次数过多，请 {0} 分钟后再试", "登录失败次数过多，请 15 分钟后再试"),
    (r"^登录失败 \(HTTP (\d+)\)$", "Sign-in failed (HTTP $1)", "登录失败 (HTTP {0})", "登录失败 (HTTP 401)"),
    (r"^注册失败 \(HTTP (\d+)\)$", "Registration failed (HTTP $1)", "注册失败 (HTTP {0})", "注册失败 (HTTP 409)"),
    (r"^无法连接授权服务器 (.*?)（(.*)）$", "Cannot reach the authorization server $1 ($2)", "无法连接授权服务器 {0}（{1}）", "无法连接授权服务器 http://127.0.0.1:8899（Connection refused）"),
    (r"^已更新 (\d+) 个节点$", "Updated $1 nodes", "已更新 {0} 个节点", "已更新 12 个节点"),
    (r"^(\d+) 个节点$", "$1 nodes", "{0} 个节点", "3 个节点"),
    (r"^(\d+) 天$", "$1 days", "{0} 天", "30 天"),
    (r"^下单失败 \(HTTP (\d+)\)$", "Order failed (HTTP $1)", "下单失败 (HTTP {0})", "下单失败 (HTTP 500)"),
    (r"^留言提交失败 \(HTTP (\d+)\)$", "Message not sent (HTTP $1)", "留言提交失败 (HTTP {0})", "留言提交失败 (HTTP 500)"),
    (r"^绑定失败 \(HTTP (\d+)\)$", "Binding failed (HTTP $1)", "绑定失败 (HTTP {0})", "绑定失败 (HTTP 400)"),
    (r"^获取订阅失败 \(HTTP (\d+)\)$", "Failed to fetch subscription (HTTP $1)", "获取订阅失败 (HTTP {0})", "获取订阅失败 (HTTP 503)"),
    (r"^检查更新失败（HTTP (\d+)），请稍后重试$", "Update check failed (HTTP $1), please try again later", "检查更新失败（HTTP {0}），请稍后重试", "检查更新失败（HTTP 502），请稍后重试"),
    (r"^检查更新失败：(.*)$", "Update check failed: $1", "检查更新失败：{0}", "检查更新失败：Host not found"),
    (r"^下载失败：(.*)$", "Download failed: $1", "下载失败：{0}", "下载失败：Connection closed"),
    (r"^当前已是最新版本 v(.*)$", "You are on the latest version v$1", "当前已是最新版本 v{0}", "当前已是最新版本 v1.0.6"),
    (r"^已过期 (.*)$", "Expired $1", "已过期 {0}", "已过期 2026-01-31"),
    (r"^无法写入 sing-box 配置: (.*)$", "Cannot write sing-box config: $1", "无法写入 sing-box 配置: {0}", "无法写入 sing-box 配置: /tmp/x/config.json"),
    (r"^无法读取配置: (.*)$", "Cannot read config: $1", "无法读取配置: {0}", "无法读取配置: /tmp/a.conf"),
    (r"^无法读取文件: (.*)$", "Cannot read file: $1", "无法读取文件: {0}", "无法读取文件: /tmp/b.conf"),
    (r"^已导入节点: (.*)$", "Node imported: $1", "已导入节点: {0}", "已导入节点: 东京 01"),
    (r"^已导入 (\d+) 个节点$", "Nodes imported: $1", "已导入 {0} 个节点", "已导入 3 个节点"),
    (r"^已导入 (\d+) 个节点，(\d+) 条链接无效$", "Nodes imported: $1, invalid links: $2", "已导入 {0} 个节点，{1} 条链接无效",
     "已导入 2 个节点，1 条链接无效"),
    (r"^节点缺少必要字段: (.*)$", "The node lacks a required field: $1", "节点缺少必要字段: {0}", "节点缺少必要字段: uuid"),
    (r"^节点字段无效: (.*)$", "The node has an invalid field: $1", "节点字段无效: {0}", "节点字段无效: reserved"),
    (r"^节点地址无效: (.*)$", "The node's address is invalid: $1", "节点地址无效: {0}", "节点地址无效: 10.66.0.300"),
    (r"^不支持的传输方式: (.*)$", "Unsupported transport: $1", "不支持的传输方式: {0}", "不支持的传输方式: kcp"),
]

# Place words for server names, longest compounds first.
NODE_WORDS = [
    ("中国香港", "Hong Kong"), ("中国台湾", "Taiwan"), ("中国澳门", "Macao"),
    ("马来西亚", "Malaysia"), ("澳大利亚", "Australia"), ("阿姆斯特丹", "Amsterdam"),
    ("伊斯坦布尔", "Istanbul"), ("法兰克福", "Frankfurt"), ("吉隆坡", "Kuala Lumpur"),
    ("洛杉矶", "Los Angeles"), ("圣何塞", "San Jose"), ("西雅图", "Seattle"),
    ("旧金山", "San Francisco"), ("芝加哥", "Chicago"), ("达拉斯", "Dallas"),
    ("迈阿密", "Miami"), ("新加坡", "Singapore"), ("俄罗斯", "Russia"),
    ("莫斯科", "Moscow"), ("土耳其", "Turkey"), ("加拿大", "Canada"),
    ("多伦多", "Toronto"), ("温哥华", "Vancouver"), ("墨尔本", "Melbourne"),
    ("流媒体", "Streaming"), ("香港", "Hong Kong"), ("台湾", "Taiwan"),
    ("台北", "Taipei"), ("澳门", "Macao"), ("日本", "Japan"), ("东京", "Tokyo"),
    ("大阪", "Osaka"), ("美国", "USA"), ("硅谷", "Silicon Valley"),
    ("纽约", "New York"), ("狮城", "Singapore"), ("韩国", "Korea"),
    ("首尔", "Seoul"), ("英国", "UK"), ("伦敦", "London"), ("德国", "Germany"),
    ("法国", "France"), ("巴黎", "Paris"), ("荷兰", "Netherlands"),
    ("印度", "India"), ("孟买", "Mumbai"), ("澳洲", "Australia"),
    ("悉尼", "Sydney"), ("专线", "Dedicated"), ("高速", "High-speed"),
    ("游戏", "Gaming"), ("备用", "Backup"), ("解锁", "Unlock"),
    ("中转", "Relay"), ("演示", "Demo"), ("直连", "Direct"), ("节点", "Node"), ("中国", "China"),
]


# OpenCC's known oddities in these texts, reviewed by hand: (its output, the
# wording used instead). Applied to the Traditional side after conversion.
HANT_OVERRIDES = [
    ("全域性模式", "全域模式"),
]


def override_hant(text):
    for wrong, right in HANT_OVERRIDES:
        text = text.replace(wrong, right)
    return text


def opencc(texts):
    data = "\n".join(texts) + "\n"
    out = subprocess.run(["opencc", "-c", PROFILE], input=data.encode("utf-8"),
                         capture_output=True, check=True, timeout=60).stdout.decode("utf-8")
    lines = out.split("\n")[:len(texts)]
    if len(lines) != len(texts):
        sys.exit("opencc returned a different number of lines")
    return [override_hant(line) for line in lines]


def main():
    keys = [k for k, _ in EN]
    if len(set(keys)) != len(keys):
        dup = sorted({k for k in keys if keys.count(k) > 1})
        sys.exit("duplicate source texts: %s" % dup)
    hant = opencc(keys)
    hant_pat = opencc([p[2] for p in PATTERNS])
    words = [w for w, _ in NODE_WORDS]
    hant_words = opencc(words)

    def js(v):
        return json.dumps(v, ensure_ascii=False)

    out = ["// Generated by src/qml/tools/gen_i18n.py (OpenCC profile %s). Do not edit." % PROFILE,
           ".pragma library", ""]
    out.append("var EN = {")
    out += ["    %s: %s," % (js(k), js(v)) for k, v in EN]
    out.append("};\n")
    out.append("var HANT = {")
    out += ["    %s: %s," % (js(k), js(v)) for k, v in zip(keys, hant)]
    out.append("};\n")
    out.append("var EN_PATTERNS = [")
    out += ["    [new RegExp(%s), %s]," % (js(p[0]), js(p[1])) for p in PATTERNS]
    out.append("];\n")
    out.append("var HANT_PATTERNS = [")
    out += ["    [new RegExp(%s), %s]," % (js(p[0]), js(h)) for p, h in zip(PATTERNS, hant_pat)]
    out.append("];\n")
    out.append("// One sample message per pattern, for the tests.")
    out.append("var PATTERN_SAMPLES = [")
    out += ["    %s," % js(p[3]) for p in PATTERNS]
    out.append("];\n")
    out.append("var NODE_WORDS_EN = [")
    out += ["    [%s, %s]," % (js(w), js(e)) for w, e in NODE_WORDS]
    out.append("];\n")
    out.append("var NODE_WORDS_HANT = [")
    out += ["    [%s, %s]," % (js(w), js(h)) for w, h in zip(words, hant_words) if w != h]
    out.append("];")
    out_path = OUT
    if len(sys.argv) == 3 and sys.argv[1] == "--out":
        out_path = sys.argv[2]
    with open(out_path, "w", encoding="utf-8") as fh:
        fh.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
