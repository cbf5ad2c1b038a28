<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>BenchDialog</name>
    <message>
        <source>%1=%2：%3</source>
        <translation>%1=%2: %3</translation>
    </message>
    <message>
        <source>电源</source>
        <translation>Supplies</translation>
    </message>
    <message>
        <source>bench.ini 中以下各节未被读取，保存时不再保留：</source>
        <translation>These sections of bench.ini were not read and are not kept on saving:</translation>
    </message>
    <message>
        <source>第一台电源（%1）在主窗口中设置；这里列出同时驱动的其他电源。</source>
        <translation>The first supply (%1) is set in the main window; listed here are the other supplies driven beside it.</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>端口或地址</source>
        <translation>Port or address</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>驱动</source>
        <translation>Driver</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>编辑…</source>
        <translation>Edit…</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>上移</source>
        <translation>Move up</translation>
    </message>
    <message>
        <source>下移</source>
        <translation>Move down</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>电源列表未能保存。</source>
        <translation>The list of supplies could not be saved.</translation>
    </message>
</context>
<context>
    <name>BenchOverview</name>
    <message>
        <source>全部连接</source>
        <translation>Connect all</translation>
    </message>
    <message>
        <source>全部断开</source>
        <translation>Disconnect all</translation>
    </message>
    <message>
        <source>电源总览</source>
        <translation>Supplies overview</translation>
    </message>
    <message>
        <source>电源</source>
        <translation>Supply</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>电压(V)</source>
        <translation>Voltage (V)</translation>
    </message>
    <message>
        <source>电流(A)</source>
        <translation>Current (A)</translation>
    </message>
    <message>
        <source>功率(W)</source>
        <translation>Power (W)</translation>
    </message>
    <message>
        <source>输出</source>
        <translation>Output</translation>
    </message>
    <message>
        <source>模式</source>
        <translation>Mode</translation>
    </message>
</context>
<context>
    <name>BenchSupplyForm</name>
    <message>
        <source>添加电源</source>
        <translation>Add supply</translation>
    </message>
    <message>
        <source>编辑电源</source>
        <translation>Edit supply</translation>
    </message>
    <message>
        <source>字母、数字、- 和 _，用于文件名、MQTT 主题和界面</source>
        <translation>Letters, digits, - and _; used in file names, MQTT topics and the window</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Serial</translation>
    </message>
    <message>
        <source>网络</source>
        <translation>Network</translation>
    </message>
    <message>
        <source>tcp:主机:端口</source>
        <translation>tcp:host:port</translation>
    </message>
    <message>
        <source>默认</source>
        <translation>Default</translation>
    </message>
    <message>
        <source>Modbus 从站地址（dps 驱动）</source>
        <translation>Modbus slave address (dps driver)</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>驱动</source>
        <translation>Driver</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>从站地址</source>
        <translation>Slave address</translation>
    </message>
</context>
<context>
    <name>BenchWindow</name>
    <message>
        <source>总览</source>
        <translation>Overview</translation>
    </message>
</context>
<context>
    <name>ChartView</name>
    <message>
        <source>保存图片…</source>
        <translation>Save picture…</translation>
    </message>
    <message>
        <source>复制图片</source>
        <translation>Copy picture</translation>
    </message>
    <message>
        <source>复位缩放</source>
        <translation>Reset zoom</translation>
    </message>
    <message>
        <source>保存图片</source>
        <translation>Save picture</translation>
    </message>
    <message>
        <source>无法保存图片：%1</source>
        <translation>Could not save the picture: %1</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>LiveFigures</name>
    <message>
        <source>所选样本的统计</source>
        <translation>Statistics of the selected samples</translation>
    </message>
    <message>
        <source>所选时段</source>
        <translation>Selected stretch</translation>
    </message>
    <message>
        <source>清除选择</source>
        <translation>Clear selection</translation>
    </message>
    <message>
        <source>取消曲线上的选择并关闭本窗口</source>
        <translation>Clears the selection on the charts and closes this window</translation>
    </message>
</context>
<context>
    <name>RecordingChart</name>
    <message numerus="yes">
        <source>%n 个事件（%1 至 %2）</source>
        <translation>
            <numerusform>%n event (%1 to %2)</numerusform>
            <numerusform>%n events (%1 to %2)</numerusform>
        </translation>
    </message>
    <message>
        <source>%1
无读数</source>
        <translation>%1
no readings</translation>
    </message>
</context>
<context>
    <name>RecordingViewer</name>
    <message>
        <source>型号</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>版本号</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>额定电压 (V)</source>
        <translation>Rated voltage (V)</translation>
    </message>
    <message>
        <source>额定电流 (A)</source>
        <translation>Rated current (A)</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>速率</source>
        <translation>Baud</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>移除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>不再对比这个记录</source>
        <translation>Stop comparing this recording</translation>
    </message>
    <message>
        <source>正在读取 %1 …</source>
        <translation>Reading %1 …</translation>
    </message>
    <message>
        <source>停止读取要对比的记录</source>
        <translation>Stop reading the recordings to compare</translation>
    </message>
    <message>
        <source>停止读取并关闭窗口</source>
        <translation>Stop reading and close the window</translation>
    </message>
    <message>
        <source>记录 - %1</source>
        <translation>Recording - %1</translation>
    </message>
    <message>
        <source>电压</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <source>电流</source>
        <translation>Current</translation>
    </message>
    <message>
        <source>功率</source>
        <translation>Power</translation>
    </message>
    <message>
        <source>所选时段</source>
        <translation>Selected stretch</translation>
    </message>
    <message>
        <source>事件</source>
        <translation>Events</translation>
    </message>
    <message>
        <source>导出所选…</source>
        <translation>Export selection…</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>取消选择：统计整个文件</source>
        <translation>Clears the selection: figures of the whole file</translation>
    </message>
    <message>
        <source>对比…</source>
        <translation>Compare…</translation>
    </message>
    <message>
        <source>对齐到所选事件</source>
        <translation>Align at events</translation>
    </message>
    <message>
        <source>对齐开头</source>
        <translation>Align starts</translation>
    </message>
    <message>
        <source>两个记录的第一行对齐</source>
        <translation>Aligns the first rows of the recordings</translation>
    </message>
    <message>
        <source>事件（单击居中）</source>
        <translation>Events (click to centre)</translation>
    </message>
    <message>
        <source>图上标出</source>
        <translation>Mark on charts</translation>
    </message>
    <message>
        <source>在三个图上标出事件</source>
        <translation>Marks the events on the three charts</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>&#x3000;</source>
        <translation>   </translation>
    </message>
    <message>
        <source>%1&#x3000;—&#x3000;%2</source>
        <translation>%1  —  %2</translation>
    </message>
    <message>
        <source>每一行都已读取。</source>
        <translation>Every line was read.</translation>
    </message>
    <message>
        <source>第 %1 行（%2）</source>
        <translation>line %1 (%2)</translation>
    </message>
    <message numerus="yes">
        <source>跳过 %n 行：%1</source>
        <translation>
            <numerusform>Skipped %n line: %1</numerusform>
            <numerusform>Skipped %n lines: %1</numerusform>
        </translation>
    </message>
    <message>
        <source>，</source>
        <translation>, </translation>
    </message>
    <message>
        <source>对比</source>
        <translation>Compared</translation>
    </message>
    <message>
        <source>对比 %1</source>
        <translation>Compared %1</translation>
    </message>
    <message>
        <source>%1：</source>
        <translation>%1: </translation>
    </message>
    <message>
        <source>整个文件</source>
        <translation>Whole file</translation>
    </message>
    <message>
        <source>对比记录</source>
        <translation>Compare recordings</translation>
    </message>
    <message>
        <source>记录 (*.csv);;所有文件 (*)</source>
        <translation>Recordings (*.csv);;All files (*)</translation>
    </message>
    <message>
        <source>最多同时对比 %1 个记录，这些没有打开：
%2</source>
        <translation>At most %1 recordings are compared at once; these were not opened:
%2</translation>
    </message>
    <message>
        <source>已对比 %1 个记录，最多 %1 个：先移除一个</source>
        <translation>%1 recordings compared, the most there may be: remove one first</translation>
    </message>
    <message>
        <source>叠加另一个记录，与本记录的开头对齐</source>
        <translation>Overlays another recording, aligned with this one&apos;s start</translation>
    </message>
    <message>
        <source>导出所选</source>
        <translation>Export selection</translation>
    </message>
    <message>
        <source>选一个事件：它与另一个记录的开头对齐；
两个记录各选一个事件（Ctrl+单击）：这两个事件对齐</source>
        <translation>Choose one event: it is aligned with the other recording&apos;s start;
choose an event in each of two recordings (Ctrl+click): the two are aligned</translation>
    </message>
</context>
<context>
    <name>SequenceDialog</name>
    <message>
        <source>电压</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <source>电流</source>
        <translation>Current</translation>
    </message>
    <message>
        <source>功率</source>
        <translation>Power</translation>
    </message>
    <message>
        <source>无</source>
        <translation>none</translation>
    </message>
    <message>
        <source>，</source>
        <translation>, </translation>
    </message>
    <message>
        <source>▶ 运行中</source>
        <translation>▶ running</translation>
    </message>
    <message>
        <source>测试序列</source>
        <translation>Test sequence</translation>
    </message>
    <message>
        <source>序列文件</source>
        <translation>Sequence file</translation>
    </message>
    <message>
        <source>选择文件…</source>
        <translation>Choose file…</translation>
    </message>
    <message>
        <source>步骤</source>
        <translation>Step</translation>
    </message>
    <message>
        <source>结论</source>
        <translation>Verdict</translation>
    </message>
    <message>
        <source>电压 V</source>
        <translation>Voltage V</translation>
    </message>
    <message>
        <source>电流 A</source>
        <translation>Current A</translation>
    </message>
    <message>
        <source>时长 s</source>
        <translation>Time s</translation>
    </message>
    <message>
        <source>斜坡 s</source>
        <translation>Ramp s</translation>
    </message>
    <message>
        <source>稳定 s</source>
        <translation>Settle s</translation>
    </message>
    <message>
        <source>限值</source>
        <translation>Limits</translation>
    </message>
    <message>
        <source>被测件序列号</source>
        <translation>Unit serial number</translation>
    </message>
    <message>
        <source>扫码或输入后按回车开始</source>
        <translation>Scan or type it, then Enter starts</translation>
    </message>
    <message>
        <source>操作员</source>
        <translation>Operator</translation>
    </message>
    <message>
        <source>重复次数</source>
        <translation>Repeats</translation>
    </message>
    <message>
        <source>超限时</source>
        <translation>On a breach</translation>
    </message>
    <message>
        <source>停止（输出 0 V）</source>
        <translation>Stop (output 0 V)</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>打开报告</source>
        <translation>Open report</translation>
    </message>
    <message>
        <source>选择测试序列</source>
        <translation>Choose a test sequence</translation>
    </message>
    <message>
        <source>测试序列 (*.csv);;所有文件 (*)</source>
        <translation>Test sequences (*.csv);;All files (*)</translation>
    </message>
    <message>
        <source>超限：%1，%2</source>
        <translation>Out of limits: %1, %2</translation>
    </message>
    <message>
        <source>等待下一次读数…</source>
        <translation>Waiting for the next reading…</translation>
    </message>
    <message>
        <source>第 %1/%2 步：%3</source>
        <translation>Step %1/%2: %3</translation>
    </message>
    <message>
        <source>（第 %1/%2 轮）</source>
        <translation> (pass %1/%2)</translation>
    </message>
    <message>
        <source>%1%2，剩余 %3</source>
        <translation>%1%2, %3 left</translation>
    </message>
    <message>
        <source>%1%2，已结束</source>
        <translation>%1%2, ended</translation>
    </message>
    <message>
        <source>限值：%1%2</source>
        <translation>Limits: %1%2</translation>
    </message>
    <message>
        <source>（本步已超限）</source>
        <translation> (this step is out of limits)</translation>
    </message>
    <message>
        <source>当前：%1</source>
        <translation>Now: %1</translation>
    </message>
    <message>
        <source>结束时：%1</source>
        <translation>At the end: %1</translation>
    </message>
    <message>
        <source>能量 %1 Wh，电荷 %2 Ah</source>
        <translation>Energy %1 Wh, charge %2 Ah</translation>
    </message>
</context>
<context>
    <name>Startup</name>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>StretchPanel</name>
    <message>
        <source>电压</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <source>电流</source>
        <translation>Current</translation>
    </message>
    <message>
        <source>功率</source>
        <translation>Power</translation>
    </message>
    <message>
        <source>最小</source>
        <translation>Min</translation>
    </message>
    <message>
        <source>最大</source>
        <translation>Max</translation>
    </message>
    <message>
        <source>平均</source>
        <translation>Mean</translation>
    </message>
    <message>
        <source>均方根</source>
        <translation>RMS</translation>
    </message>
    <message>
        <source>标准差</source>
        <translation>Std dev</translation>
    </message>
    <message>
        <source>（%1:%2:%3）</source>
        <translation> (%1:%2:%3)</translation>
    </message>
    <message>
        <source>起点</source>
        <translation>From</translation>
    </message>
    <message>
        <source>终点</source>
        <translation>To</translation>
    </message>
    <message>
        <source>时长</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>读数</source>
        <translation>Readings</translation>
    </message>
    <message>
        <source>电能</source>
        <translation>Energy</translation>
    </message>
    <message>
        <source>电荷</source>
        <translation>Charge</translation>
    </message>
    <message>
        <source>事件</source>
        <translation>Events</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <comment>a channel and one of its statistics</comment>
        <translation>%1 %2</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
</context>
<context>
    <name>TFrmMain</name>
    <message>
        <source>可调直流稳压电源上位机</source>
        <translation>Adjustable DC Power Supply Host</translation>
    </message>
    <message>
        <source>通信设置</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>通信串口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>通信速率</source>
        <translation>Baud</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>断开</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>停止采集并关闭记录；电源的输出保持原状</source>
        <translation>Stops acquiring and closes the recording; the supply&apos;s output stays as it is</translation>
    </message>
    <message>
        <source>快捷调出</source>
        <translation>Presets</translation>
    </message>
    <message>
        <source>数据组1</source>
        <translation>Preset 1</translation>
    </message>
    <message>
        <source>数据组2</source>
        <translation>Preset 2</translation>
    </message>
    <message>
        <source>数据组3</source>
        <translation>Preset 3</translation>
    </message>
    <message>
        <source>电源…</source>
        <translation>Bench…</translation>
    </message>
    <message>
        <source>本机同时连接的其他电源（bench.ini）</source>
        <translation>The other supplies this computer drives at once (bench.ini)</translation>
    </message>
    <message>
        <source>电压值(V)</source>
        <translation>Volts</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>电流值(A)</source>
        <translation>Amps</translation>
    </message>
    <message>
        <source>测试序列…</source>
        <translation>Test sequence…</translation>
    </message>
    <message>
        <source>打开输出</source>
        <translation>Turn on</translation>
    </message>
    <message>
        <source>打开记录…</source>
        <translation>Open recording…</translation>
    </message>
    <message>
        <source>设备信息</source>
        <translation>Device information</translation>
    </message>
    <message>
        <source>电压</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <source>电流</source>
        <translation>Current</translation>
    </message>
    <message>
        <source>功率</source>
        <translation>Power</translation>
    </message>
    <message>
        <source>远程控制已开启：MQTT 可设置电压、电流和数据组</source>
        <translation>Remote control on: MQTT may set voltage, current and presets</translation>
    </message>
    <message>
        <source>额定值</source>
        <translation>rated</translation>
    </message>
    <message>
        <source>远程设定的上限：电压 %1，电流 %2</source>
        <translation>Remote limits: voltage %1, current %2</translation>
    </message>
    <message>
        <source>%1 已断开：采集已停止，记录已关闭，电源输出保持原状</source>
        <translation>%1 Disconnected: acquisition stopped, recording closed, the supply&apos;s output unchanged</translation>
    </message>
    <message>
        <source>驱动: %1</source>
        <translation>Driver: %1</translation>
    </message>
    <message>
        <source>厂商: %1</source>
        <translation>Maker: %1</translation>
    </message>
    <message>
        <source>地址: %1</source>
        <translation>Address: %1</translation>
    </message>
    <message>
        <source>通道: %1</source>
        <translation>Channel: %1</translation>
    </message>
    <message>
        <source>型号: %1</source>
        <translation>Model: %1</translation>
    </message>
    <message>
        <source>序列号: %1</source>
        <translation>Serial number: %1</translation>
    </message>
    <message>
        <source>版本号: %1</source>
        <translation>Version: %1</translation>
    </message>
    <message>
        <source>额定最大电压: %1V</source>
        <translation>Rated maximum voltage: %1V</translation>
    </message>
    <message>
        <source>额定最大电流: %1A</source>
        <translation>Rated maximum current: %1A</translation>
    </message>
    <message>
        <source>关闭输出</source>
        <translation>Turn off</translation>
    </message>
    <message>
        <source>%1 连接失败：%2</source>
        <translation>%1 Connection failed: %2</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>连接失败。</source>
        <translation>Connection failed.</translation>
    </message>
    <message>
        <source>样本 %1 不在前一个之后，未画入图表，也未计入所选时段的统计</source>
        <translation>Sample %1 does not follow the one before: it is neither drawn nor counted in the selected stretch</translation>
    </message>
    <message>
        <source>输出开</source>
        <translation>ON</translation>
    </message>
    <message>
        <source>输出关</source>
        <translation>OFF</translation>
    </message>
    <message>
        <source>采集中</source>
        <translation>Acquiring</translation>
    </message>
    <message>
        <source>无读数</source>
        <translation>No readings</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>连接失败</source>
        <translation>Connection failed</translation>
    </message>
    <message>
        <source>开</source>
        <translation>On</translation>
    </message>
    <message>
        <source>关</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>待发送：</source>
        <translation>To send:</translation>
    </message>
    <message>
        <source>连接后发送：</source>
        <translation>Sent on connecting:</translation>
    </message>
    <message numerus="yes">
        <source> …共 %n 条</source>
        <translation>
            <numerusform> …%n in all</numerusform>
            <numerusform> …%n in all</numerusform>
        </translation>
    </message>
    <message>
        <source>未发送：%1</source>
        <translation>Not sent: %1</translation>
    </message>
    <message>
        <source>打开记录</source>
        <translation>Open recording</translation>
    </message>
    <message>
        <source>记录 (*.csv);;所有文件 (*)</source>
        <translation>Recordings (*.csv);;All files (*)</translation>
    </message>
    <message>
        <source>电源设置已保存到 bench.ini，重新启动程序后生效。</source>
        <translation>The supplies are saved in bench.ini; they take effect when the program starts again.</translation>
    </message>
    <message>
        <source>过压</source>
        <translation>OVP</translation>
    </message>
    <message>
        <source>过流</source>
        <translation>OCP</translation>
    </message>
    <message>
        <source>设
置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>设置过压、过流保护阈值</source>
        <translation>Set the over-voltage and over-current thresholds</translation>
    </message>
</context>
<context>
    <name>TrendChart</name>
    <message>
        <source>导出数据…</source>
        <translation>Export data…</translation>
    </message>
    <message>
        <source>导出数据</source>
        <translation>Export data</translation>
    </message>
    <message>
        <source>无法导出数据：%1（%2）</source>
        <translation>Could not export the data: %1 (%2)</translation>
    </message>
    <message>
        <source>样本 %1
%2 %3</source>
        <translation>Sample %1
%2 %3</translation>
    </message>
</context>
</TS>
