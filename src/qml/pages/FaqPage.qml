import QtQuick
import Norvane.Core
import "../lib/i18n.js" as I18n

PlainPage {
    id: page
    readonly property string lang: Settings.language

    Repeater {
        model: [
            ["连接不上怎么办？", "先在节点列表中换一个节点再试；仍然失败时点击右上角 ↻ 刷新节点，或退出后重新登录。"],
            ["为什么提示需要管理员权限？", "「系统隧道」会创建虚拟网卡；不方便授权时可在代理设置中改用「本地代理」。"],
            ["国内网站变慢了？", "在代理设置中选择「智能分流」，国内网站会直接连接。"],
            ["为什么节点列表是空的？", "节点随会员下发；会员到期或尚未开通时列表为空，开通后会自动出现。"],
            ["还有其他问题？", "通过「联系客服」给我们留言。"]
        ]
        delegate: Rectangle {
            width: page.width - 32
            height: qa.implicitHeight + 24
            radius: page.theme.radius
            color: page.theme.card
            Column {
                id: qa
                x: 14
                y: 12
                width: parent.width - 28
                spacing: 6
                Text {
                    width: parent.width
                    text: I18n.t(modelData[0], page.lang)
                    color: page.theme.text
                    font.pixelSize: 14
                    font.bold: true
                    wrapMode: Text.Wrap
                }
                Text {
                    width: parent.width
                    text: I18n.t(modelData[1], page.lang)
                    color: page.theme.textDim
                    font.pixelSize: 12
                    lineHeight: 1.25
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
