-- A headless Ardour session on the dummy backend that inserts one plug-in
-- and reports what Ardour sees of it, then renders through it. Run by
-- session.sh with Ardour's Lua session tool; the arguments come from the
-- environment:
--   SESSION_DIR   an empty folder for the session
--   PLUGIN_TYPE   LV2, VST2 (Linux VST) or VST3
--   PLUGIN_NAME   the plug-in's name as Ardour lists it
--   RENDER_SECONDS how long the transport rolls
--   PLUGIN_PROGRAMS program labels to look up, one per line
--   KEY_PORT      if set, a side-chain input is added to the insert and fed
--                 from this port (a capture port of the backend)
--   KEY_PINS      with KEY_PORT, the plug-in's inputs (from 0, separated by
--                 commas) to feed from the side chain, one side-chain port
--                 each, through the insert's input map, as Ardour's pin
--                 configuration does; unset, Ardour maps the side chain itself
--   SET_PARAMETERS LABEL=VALUE;...: input parameters set before the roll,
--                 in their own units
--   TRIM_DB       if set, the plug-in's track's trim, in dB, before it
--   GENERATOR     the dummy backend's generator (its device name), by
--                 default "Sine Wave": a sine of its own random period on
--                 each capture port
-- Every line it prints for session.sh begins with "report: ".
local dir = os.getenv("SESSION_DIR")
local typeName = os.getenv("PLUGIN_TYPE")
local name = os.getenv("PLUGIN_NAME")
local seconds = tonumber(os.getenv("RENDER_SECONDS") or "2")
local rate = 48000

local function report(...)
	print("report: " .. table.concat({ ... }, " "))
end

local types = { LV2 = ARDOUR.PluginType.LV2, VST2 = ARDOUR.PluginType.LXVST, VST3 = ARDOUR.PluginType.VST3 }
if types[typeName] == nil then
	report("error unknown plug-in type", typeName)
	os.exit(2)
end

-- The dummy backend's sine generator feeds the capture ports.
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name(os.getenv("GENERATOR") or "Sine Wave")
backend:set_sample_rate(rate)
if AudioEngine:start(false) ~= 0 then
	report("error the dummy backend did not start")
	os.exit(1)
end
local s = create_session(dir, "harness", rate)
if s == nil then
	report("error no session in", dir)
	os.exit(1)
end

for p in ARDOUR.LuaAPI.list_plugins():iter() do
	if p.type == types[typeName] then
		report("listed", p.name)
	end
end

-- Two tracks: the plug-in's, fed by the generator, and a recorder that
-- takes the first one's output.
local tracks = s:new_audio_track(2, 2, nil, 2, "t", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local played, recorder
for t in tracks:iter() do
	if played == nil then played = t else recorder = t end
end

local proc = ARDOUR.LuaAPI.new_plugin(s, name, types[typeName], "")
if proc:isnil() then
	report("error Ardour found no", typeName, "plug-in named", name)
	close_session()
	os.exit(1)
end
if not played:add_processor_by_index(proc, 0, nil, true) then
	report("error the plug-in could not be inserted")
	close_session()
	os.exit(1)
end
local insert = proc:to_insert()
local plugin = insert:plugin(0)
report("inserted", plugin:name())
report("maker", plugin:maker())
report("inputs", insert:natural_input_streams():n_audio(), "outputs", insert:natural_output_streams():n_audio())

local count = 0
for i = 0, plugin:parameter_count() - 1 do
	if plugin:parameter_is_control(i) then
		local label = plugin:parameter_label(i)
		local control
		local kind
		if plugin:parameter_is_input(i) then
			kind = "input"
			control = proc:to_automatable():automation_control(Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, i), false)
		else
			-- Ardour's Lua has no reader of an output's value: its label alone.
			kind = "output"
		end
		local value = (control == nil or control:isnil()) and "?" or string.format("%.6g", control:get_value())
		report("parameter", i, kind, label, "=", value)
		count = count + 1
	end
end
report("parameters", count)

local presets = 0
for p in plugin:get_info():get_presets(false):iter() do
	report("program", p.label)
	presets = presets + 1
end
report("programs", presets)
-- The programs a format lists only through an instance (a VST 3 program
-- list): looked up by label, for the names in PLUGIN_PROGRAMS (one per line).
for label in (os.getenv("PLUGIN_PROGRAMS") or ""):gmatch("[^\n]+") do
	local record = plugin:preset_by_label(label)
	if record ~= nil and record.valid then
		report("found-program", record.label)
	else
		report("no-program", label)
	end
end
-- Ardour asks the plug-in, which answers what it reports now.
report("latency", proc:signal_latency())

-- A side chain: Ardour's own side-chain input on the insert, fed from
-- KEY_PORT, which Ardour maps to the plug-in's key inputs.
local keyPort = os.getenv("KEY_PORT") or ""
if keyPort ~= "" then
	-- The route adds it (PluginInsert's own add_sidechain is not in Lua).
	if not played:add_sidechain(proc) then
		report("error no side-chain input could be added")
		close_session()
		os.exit(1)
	end
	local sc = insert:sidechain_input()
	local audio = ARDOUR.DataType("audio")
	local pins = {}
	for pin in (os.getenv("KEY_PINS") or ""):gmatch("[^,]+") do
		pins[#pins + 1] = tonumber(pin)
	end
	-- A port for each pin; the route reconfigures the insert for each.
	while sc:n_ports():n_audio() < #pins do
		if sc:add_port("", nil, audio) ~= 0 then
			report("error no port could be added to the side-chain input")
			close_session()
			os.exit(1)
		end
	end
	for c = 0, sc:n_ports():n_audio() - 1 do
		sc:audio(c):connect(keyPort)
	end
	report("sidechain", sc:n_ports():n_audio(), "from", keyPort)
	if #pins > 0 then
		-- The insert's buffers: the route's inputs, then the side chain's ports.
		local first = played:n_inputs():n_audio()
		local map = insert:input_map(0)
		for c, pin in ipairs(pins) do
			map:set(audio, pin, first + c - 1)
		end
		insert:set_input_map(0, map)
		map = insert:input_map(0)
		for c, pin in ipairs(pins) do
			local from = map:get(audio, pin, nil)
			if from ~= first + c - 1 then
				report("error Ardour maps the plug-in's input", pin, "from buffer", from, "not", first + c - 1)
				close_session()
				os.exit(1)
			end
			report("key-pin", pin, "from side-chain port", c - 1)
		end
	end
end
for setting in (os.getenv("SET_PARAMETERS") or ""):gmatch("[^;]+") do
	local label, value = setting:match("^(.-)=(.*)$")
	local done = false
	for i = 0, plugin:parameter_count() - 1 do
		if plugin:parameter_is_control(i) and plugin:parameter_is_input(i) and plugin:parameter_label(i) == label then
			local control = proc:to_automatable():automation_control(Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, i), false)
			control:set_value(tonumber(value), PBD.GroupControlDisposition.NoGroup)
			report("set", label, string.format("%.6g", control:get_value()))
			done = true
		end
	end
	if not done then
		report("error no input parameter labelled", label)
	end
end
local trim = tonumber(os.getenv("TRIM_DB") or "")
if trim ~= nil then
	played:trim_control():set_value(10 ^ (trim / 20), PBD.GroupControlDisposition.NoGroup)
	report("trim", string.format("%.6g", played:trim_control():get_value()))
end

-- Wire the generator into the plug-in's track and its output into the recorder.
played:input():disconnect_all(nil)
recorder:input():disconnect_all(nil)
for c = 0, 1 do
	played:input():audio(c):connect("system:capture_" .. (c + 1))
	recorder:input():audio(c):connect(played:output():audio(c):name())
end
-- The first track plays what comes in, not its empty playlist.
played:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
recorder:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
s:maybe_enable_record(false)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(math.floor(seconds * 1000000))
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(500000)
report("rendered", s:transport_sample())
s:save_state("", false, false, false, false, false)
close_session()
