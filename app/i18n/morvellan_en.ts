<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>TMorvellan_Frm1</name>
    <message>
        <source>印章图像处理工具</source>
        <translation>Seal Image Processing Tool</translation>
    </message>
    <message>
        <source>打开文件(&amp;O)</source>
        <translation>&amp;Open File</translation>
    </message>
    <message>
        <source>另存为(&amp;S)</source>
        <translation>&amp;Save As</translation>
    </message>
    <message>
        <source>印章编号:</source>
        <translation>Seal No.:</translation>
    </message>
    <message>
        <source>自动调整大小</source>
        <translation>Auto resize</translation>
    </message>
    <message>
        <source>去除背景</source>
        <translation>Remove background</translation>
    </message>
    <message>
        <source>关闭(&amp;E)</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>已成功将印章图像保存！</source>
        <translation>The seal image has been saved.</translation>
    </message>
    <message>
        <source>请先打开印章图像。</source>
        <translation>Please open a seal image first.</translation>
    </message>
    <message>
        <source>图像中找不到印章的印迹，无法去除背景。</source>
        <translation>No seal ink was found in the picture, so its background cannot be removed.</translation>
    </message>
    <message>
        <source>%s 已存在。
要替换它吗？</source>
        <translation>%s already exists.
Do you want to replace it?</translation>
    </message>
    <message>
        <source>%s 可能已损坏，显示的图像可能不完整：
%s</source>
        <translation>%s may be damaged; the picture shown may be incomplete:
%s</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>版本 %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>把印章的图片（位图、JPEG、图标、图元文件或 GIF）转换为 GIF 文件：打开图片，以印章编号命名，另存为 .gif。</source>
        <translation>Turns a picture of a seal (bitmap, JPEG, icon, metafile or GIF) into a GIF file: open the picture, name it by its seal number, save it as .gif.</translation>
    </message>
    <message>
        <source>成批转换请用命令行程序 morvellan-cli。</source>
        <translation>For batches, use the command-line program morvellan-cli.</translation>
    </message>
</context>
</TS>
