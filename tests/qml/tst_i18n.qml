import QtQuick
import QtTest
import "../../src/qml/lib/i18n.js" as I18n

TestCase {
    name: "Translation"

    function test_t_data() {
        return [
            { tag: "entry en", text: "首页", lang: "en", want: "Home" },
            { tag: "entry zh_TW", text: "节点列表", lang: "zh_TW", want: "節點列表" },
            { tag: "zh_CN unchanged", text: "首页", lang: "zh_CN", want: "首页" },
            { tag: "unknown lang unchanged", text: "首页", lang: "fr", want: "首页" },
            { tag: "no entry en", text: "完全未知的消息", lang: "en", want: "完全未知的消息" },
            { tag: "no entry zh_TW", text: "完全未知的消息", lang: "zh_TW", want: "完全未知的消息" },
            { tag: "no entry zh_CN", text: "完全未知的消息", lang: "zh_CN", want: "完全未知的消息" },
            { tag: "node count en", text: "已更新 12 个节点", lang: "en", want: "Updated 12 nodes" },
            { tag: "node count zh_TW", text: "已更新 12 个节点", lang: "zh_TW", want: "已更新 12 個節點" },
            { tag: "http code en", text: "登录失败 (HTTP 401)", lang: "en", want: "Sign-in failed (HTTP 401)" },
            { tag: "http code zh_TW", text: "登录失败 (HTTP 401)", lang: "zh_TW", want: "登入失敗 (HTTP 401)" },
            { tag: "two captures en", text: "无法连接授权服务器 http://h:1（refused）", lang: "en",
              want: "Cannot reach the authorization server http://h:1 (refused)" },
            { tag: "two captures zh_TW", text: "无法连接授权服务器 http://h:1（refused）", lang: "zh_TW",
              want: "無法連線授權伺服器 http://h:1（refused）" },
            { tag: "full-width http en", text: "检查更新失败（HTTP 502），请稍后重试", lang: "en",
              want: "Update check failed (HTTP 502), please try again later" },
            { tag: "subscription failure en", text: "获取订阅失败 (HTTP 500)", lang: "en",
              want: "Failed to fetch subscription (HTTP 500)" },
            { tag: "latest version en", text: "当前已是最新版本 v1.0.6", lang: "en", want: "You are on the latest version v1.0.6" },
            { tag: "imported node en", text: "已导入节点: office", lang: "en", want: "Node imported: office" },
            { tag: "start failure en", text: "sing-box 启动失败，请检查节点或权限", lang: "en",
              want: "sing-box failed to start. Check the node or permissions" },
            { tag: "pattern must match whole", text: "x 已更新 3 个节点", lang: "en", want: "x 已更新 3 个节点" },
            { tag: "dollar in detail kept", text: "下载失败：a$1b", lang: "en", want: "Download failed: a$1b" }
        ]
    }
    function test_t(d) {
        compare(I18n.t(d.text, d.lang), d.want)
    }

    function test_t_absent() {
        compare(I18n.t(undefined, "en"), undefined)
        compare(I18n.t(null, "zh_TW"), null)
    }

    function test_f_data() {
        return [
            { tag: "two arguments", lang: "zh_CN", text: "{1} / {0}", args: ["a", "b"], want: "b / a" },
            { tag: "first occurrence only", lang: "zh_CN", text: "{0}-{0}", args: ["x"], want: "x-{0}" },
            { tag: "dollar kept", lang: "zh_CN", text: "{0}", args: ["$&"], want: "$&" }
        ]
    }
    function test_f(d) {
        compare(I18n.f.apply(null, [d.text, d.lang].concat(d.args)), d.want)
    }

    function test_node_data() {
        return [
            { tag: "en two places", name: "美国-硅谷", lang: "en", want: "USA-Silicon Valley" },
            { tag: "zh_CN unchanged", name: "美国-硅谷", lang: "zh_CN", want: "美国-硅谷" },
            { tag: "zh_TW", name: "美国-硅谷", lang: "zh_TW", want: "美國-矽谷" },
            { tag: "compound before part", name: "中国香港 01", lang: "en", want: "Hong Kong 01" },
            { tag: "unknown words kept", name: "Alpha 节点 7", lang: "en", want: "Alpha Node 7" }
        ]
    }
    function test_node(d) {
        compare(I18n.node(d.name, d.lang), d.want)
    }

    function test_tables_complete() {
        var missing = []
        for (var k in I18n.EN) {
            if (!Object.prototype.hasOwnProperty.call(I18n.HANT, k))
                missing.push(k)
        }
        compare(missing, [])
        compare(I18n.EN_PATTERNS.length, 26)
        compare(I18n.HANT_PATTERNS.length, 26)
    }

    function test_node_counts_take_the_english_plural() {
        compare(I18n.t("1 个节点", "en"), "1 node")
        compare(I18n.t("3 个节点", "en"), "3 nodes")
        compare(I18n.t("已更新 1 个节点", "en"), "Updated 1 node")
        compare(I18n.t("已更新 12 个节点", "en"), "Updated 12 nodes")
        compare(I18n.t("3 个节点", "zh_TW"), "3 個節點")
    }

    function test_reviewed_traditional_wording() {
        compare(I18n.t("全局模式（无规则）", "zh_TW"), "全域模式（無規則）")
    }
}
