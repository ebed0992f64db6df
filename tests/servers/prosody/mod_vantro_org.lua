-- The company's organisation service for the tests: answers the
-- "jabber:iq:norvik:office-auto" queries of a logged-in account from an
-- organisation file that the fixture writes into the server's folder.
--
-- File lines: a kind, then tab-separated key=value pairs (in attribute
-- order). Kinds: S server (serverdbupdatetime, servertype), N unit or
-- department (I N T P W S L C, A = its unit, USE), V level (ID NAME ACCOUNTID
-- LEVEL SORTID IDENTITYTAG USE), M member row (J I N A D ... PT H ... USE),
-- O own row (user=, then the member attributes), UP unit privilege
-- (unit_id f_type s_type t_type), AP address-book privilege (unitid purview
-- purviewvalue secretinfo secretselect secretvalue).
--
-- Stamps are opaque texts "v<n>": every record carries the version at which
-- it last changed and a request gets what changed after its stamp (empty:
-- everything). A changed member marks its department and unit changed; a
-- changed department or level marks its unit changed.
--
-- Control IQs (type set or get, to the host, namespace urn:vantro:test):
-- orgload file=, orgchange file=, orgset (pagesize, delay in ms, serverdb,
-- servertype, omit = a child of the server-type reply to leave out),
-- orgfault (ns, kind = drop | error | infoerror, count, unit of a batch), orgpush (user,
-- what = self | privilege), orglog (user, clear) lists what was asked.
-- Presence, counts and addresses: orgonline (jid, isonline, resource_list,
-- resource; clear; a person not set is answered from the person's
-- sessions), orgcount (I, O, CO, T, each left out when absent;
-- clear; a node not set is counted from the organisation and the
-- members' sessions), orgurl (httpurl, jyinip, jyoutip, q7inip, q7outip, sendfilesize,
-- each left out when absent; clear), orgset authstatus (the OA link
-- authentication's status). Presence and count requests are logged with
-- the JIDs / node ids of the batch, comma-separated.
-- Presence pushes: a session that asked for people's presence is told of
-- each later change of theirs (a login, another show or status word, a
-- logout or a lost connection, an orgonline setting) by an IQ set in the
-- reply's namespace and shape, from the host, until the session ends.
-- Sign-on: "vantro:getticket" queries get a ticket, the office-auto query
-- "jabber:iq:getoatoken" a token, whether or not an organisation is loaded;
-- both are logged like the organisation queries. ssoset (ticket, token,
-- silent = "1": no answer) and ssosend (user, id, what = ticket | token: a
-- result nobody asked for, to each of the user's sessions).
local st = require "util.stanza";

local xmlns_test = "urn:vantro:test";
local xmlns_oa = "jabber:iq:norvik:office-auto";

local org;          -- the loaded organisation
-- Shared with the notice component, which hands notices to an audience.
local shared = module:shared("/*/vantro_org/state");
local settings = { pagesize = 200, delay = 0 };
local faults = {};  -- { ns, kind, count }
local asked = {};   -- username -> { {id, ns, detail}, ... }

local escapes = { ["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;", ["'"] = "&apos;", ['"'] = "&quot;" };
local function esc(text) return (tostring(text):gsub("[&<>'\"]", escapes)); end

local function parse_line(line)
	local kind, rest = line:match("^(%u+)\t(.*)$");
	if not kind then return; end
	local pairs_ = {};
	for field in (rest .. "\t"):gmatch("([^\t]*)\t") do
		local k, v = field:match("^([^=]*)=(.*)$");
		if k then pairs_[#pairs_ + 1] = { k, v }; end
	end
	return kind, pairs_;
end

local function get(list, key)
	for _, kv in ipairs(list) do if kv[1] == key then return kv[2]; end end
	return "";
end

local function attrs_xml(name, list, skip)
	local parts = { "<", name };
	for _, kv in ipairs(list) do
		if not (skip and skip[kv[1]]) then
			parts[#parts + 1] = " " .. kv[1] .. "='" .. esc(kv[2]) .. "'";
		end
	end
	parts[#parts + 1] = "/>";
	return table.concat(parts);
end

local function children_xml(name, list, keys)
	local parts = { "<" .. name .. ">" };
	for _, key in ipairs(keys) do
		parts[#parts + 1] = "<" .. key .. ">" .. esc(get(list, key)) .. "</" .. key .. ">";
	end
	parts[#parts + 1] = "</" .. name .. ">";
	return table.concat(parts);
end

local function new_org()
	return { ver = 1, serverdb = "db-1", servertype = "account", omit = {},
		nodes = {}, node_index = {}, levels = {}, level_index = {}, members = {}, member_index = {},
		by_dept = {}, own = {}, own_index = {}, unitpri = {}, unitpri_index = {}, addrpriv = {}, addrpriv_index = {} };
end

local function touch_node(id, ver)
	local node = org.node_index[id];
	if node then node.ver = ver; end
end

local function put(kind, list, ver)
	if kind == "S" then
		org.serverdb = get(list, "serverdbupdatetime");
		org.servertype = get(list, "servertype");
	elseif kind == "N" then
		local id = get(list, "I");
		local rec = org.node_index[id];
		if not rec then rec = {}; org.node_index[id] = rec; org.nodes[#org.nodes + 1] = rec; end
		rec.id = id; rec.type = get(list, "T"); rec.unit = get(list, "A"); rec.use = get(list, "USE");
		rec.path = get(list, "P");
		rec.ver = ver; rec.xml = attrs_xml("unit", list, { A = true });
		if rec.type == "Department" then touch_node(rec.unit, ver); end
	elseif kind == "V" then
		local key = get(list, "ACCOUNTID") .. "|" .. get(list, "ID");
		local rec = org.level_index[key];
		if not rec then rec = {}; org.level_index[key] = rec; org.levels[#org.levels + 1] = rec; end
		rec.account = get(list, "ACCOUNTID"); rec.use = get(list, "USE"); rec.ver = ver;
		rec.xml = attrs_xml("level", list);
		touch_node(rec.account, ver);
	elseif kind == "M" then
		local dept = get(list, "D");
		local key = get(list, "J") .. "|" .. dept;
		local rec = org.member_index[key];
		if not rec then
			rec = {}; org.member_index[key] = rec; org.members[#org.members + 1] = rec;
			local bucket = org.by_dept[dept];
			if not bucket then bucket = {}; org.by_dept[dept] = bucket; end
			bucket[#bucket + 1] = rec;
		end
		rec.dept = dept; rec.unit = get(list, "A"); rec.use = get(list, "USE"); rec.ver = ver;
		rec.jid = get(list, "J"); rec.name = get(list, "N");
		rec.xml = attrs_xml("jid", list);
		touch_node(dept, ver);
		touch_node(rec.unit, ver);
	elseif kind == "O" then
		local user = get(list, "user");
		local key = user .. "|" .. get(list, "D") .. "|" .. get(list, "PT");
		local rec = org.own_index[key];
		if not rec then rec = {}; org.own_index[key] = rec; org.own[#org.own + 1] = rec; end
		rec.user = user; rec.use = get(list, "USE"); rec.ver = ver;
		rec.xml = attrs_xml("jid", list, { user = true });
	elseif kind == "UP" then
		local id = get(list, "unit_id");
		local rec = org.unitpri_index[id];
		if not rec then rec = {}; org.unitpri_index[id] = rec; org.unitpri[#org.unitpri + 1] = rec; end
		rec.ver = ver; rec.xml = attrs_xml("privilege", list);
	elseif kind == "AP" then
		local id = get(list, "unitid");
		local rec = org.addrpriv_index[id];
		if not rec then rec = {}; org.addrpriv_index[id] = rec; org.addrpriv[#org.addrpriv + 1] = rec; end
		rec.ver = ver;
		rec.xml = children_xml("privilege", list, { "unitid", "purview", "purviewvalue", "secretinfo", "secretselect", "secretvalue" });
	end
end

local function read_file(path, ver)
	local file = io.open(path, "r");
	if not file then return false; end
	for line in file:lines() do
		local kind, list = parse_line(line);
		if kind then put(kind, list, ver); end
	end
	file:close();
	return true;
end

local function since_of(stamp)
	return tonumber((stamp or ""):match("^v(%d+)$") or "") or 0;
end
local function stamp_now() return "v" .. org.ver; end

-- Records changed after `since`; a first load leaves removed ones out.
local function changed(list, since, filter)
	local out = {};
	for _, rec in ipairs(list) do
		if rec.ver > since and (since > 0 or rec.use ~= "no") and (not filter or filter(rec)) then
			out[#out + 1] = rec;
		end
	end
	return out;
end

local function envelope(stanza, ns, body, kind)
	return "<iq type='" .. (kind or "result") .. "' id='" .. esc(stanza.attr.id or "") .. "'" ..
		(stanza.attr.from and (" to='" .. esc(stanza.attr.from) .. "'") or "") ..
		"><query xmlns='" .. xmlns_oa .. "'><organization xmlns='" .. ns .. "'>" .. body ..
		"</organization></query></iq>";
end

-- Pages of `recs` in an element `name` with total/current; wrap(content, i)
-- gives the organisation body of page i.
local function pages(recs, wrap)
	local size = settings.pagesize;
	local total = math.max(1, math.ceil(#recs / size));
	local out = {};
	for i = 1, total do
		local parts = {};
		for j = (i - 1) * size + 1, math.min(#recs, i * size) do parts[#parts + 1] = recs[j].xml; end
		out[i] = wrap(table.concat(parts), tostring(total), tostring(i));
	end
	return out;
end

local function take_fault(ns, kinds, unit)
	for i, f in ipairs(faults) do
		if (f.ns == "" or f.ns == ns) and f.count > 0 and kinds[f.kind] and (f.unit == "" or f.unit == unit) then
			f.count = f.count - 1;
			if f.count == 0 then table.remove(faults, i); end
			return f.kind;
		end
	end
end

local function child(tag, name)
	if not tag then return; end
	for _, c in ipairs(tag.tags) do if c.name == name then return c; end end
end
local function text_of(tag, name)
	local c = child(tag, name);
	return c and c:get_text() or "";
end

-- ---- presence, online counts, addresses, OA link authentication
local online = {};          -- jid -> { isonline =, resource_list =, resource = }
local counts = {};          -- node id -> { I =, O =, CO =, T = }
local urls = {};            -- child name -> text
local auth_status = "0";

local function attrs_of(rec, keys)
	local out = "";
	for _, k in ipairs(keys) do
		if rec[k] then out = out .. " " .. k .. "='" .. esc(rec[k]) .. "'"; end
	end
	return out;
end

local function batch_items(org_tag, list_name, item_name)
	local out = {};
	for _, c in ipairs((child(org_tag, list_name) or { tags = {} }).tags) do
		if c.name == item_name then out[#out + 1] = c:get_text() or ""; end
	end
	return out;
end

-- A person the tests did not set is as the server sees the person's
-- sessions: the code of the most available one (our clients' status words
-- name it, other clients' "show" stands for it) and every available
-- session's resource.
local status_codes = { available = "1", away = "2", busy = "3", nodisturb = "4" };
local show_codes = { chat = "1", away = "2", xa = "2", dnd = "4" };
local function from_sessions(jid)
	local node, host = jid:match("^([^@/]+)@([^@/]+)$");
	local user = host == module.host and prosody.hosts[host].sessions[node];
	local code, resources = nil, {};
	for resource, session in pairs(user and user.sessions or {}) do
		local p = session.presence;
		if p and p.attr.type == nil then
			local c = status_codes[p:get_child_text("status") or ""] or show_codes[p:get_child_text("show") or ""] or "1";
			if not code or c < code then code = c; end
			resources[#resources + 1] = resource;
		end
	end
	table.sort(resources);
	if not code then return { isonline = "0" }; end
	return { isonline = code, resource_list = table.concat(resources, ",") };
end

local function status_of(jid) return online[jid] or from_sessions(jid); end
local presence_keys = { "isonline", "resource_list", "resource" };
local function presence_item(jid, rec)
	return "<jid" .. attrs_of(rec, presence_keys) .. ">" .. esc(jid) .. "</jid>";
end
local function told_key(rec)
	return (rec.isonline or "") .. "\0" .. (rec.resource_list or "") .. "\0" .. (rec.resource or "");
end

-- Who asked about whom: watchers[jid][session] = what the session was
-- last told of that person.
local watchers = {};
local push_serial = 0;

local function watch(session, jid, rec)
	if not session.full_jid or jid == "" then return; end
	local set = watchers[jid];
	if not set then set = {}; watchers[jid] = set; end
	set[session] = told_key(rec);
	session.vantro_org_watching = session.vantro_org_watching or {};
	session.vantro_org_watching[jid] = true;
end

local function unwatch(session)
	for jid in pairs(session.vantro_org_watching or {}) do
		local set = watchers[jid];
		if set then
			set[session] = nil;
			if next(set) == nil then watchers[jid] = nil; end
		end
	end
	session.vantro_org_watching = nil;
end

-- Tells every session that asked about the person of a change since it
-- was last told.
local function push_presence(jid)
	local set = watchers[jid];
	if not set then return; end
	local rec = status_of(jid);
	local key = told_key(rec);
	local body = "<staff>" .. presence_item(jid, rec) .. "</staff>";
	for session, told in pairs(set) do
		if told ~= key then
			set[session] = key;
			push_serial = push_serial + 1;
			session.send("<iq type='set' id='online-" .. push_serial .. "' from='" .. esc(module.host) .. "' to='" ..
				esc(session.full_jid) .. "'><query xmlns='" .. xmlns_oa .. "'><organization xmlns='" ..
				"organization:staff:regisonline:query'>" .. body .. "</organization></query></iq>");
		end
	end
end

-- A user's sessions changed: looked at once the server has taken the
-- change in (a presence is stored after the hooks that see it).
local pending = {};
local function presence_changed(username)
	if not username or pending[username] then return; end
	pending[username] = true;
	module:add_timer(0, function ()
		pending[username] = nil;
		push_presence(username .. "@" .. module.host);
	end);
end

module:hook("presence/bare", function (event)
	local origin = event.origin;
	if event.to_self and origin.type == "c2s" and origin.username and origin.host == module.host then
		presence_changed(origin.username);
	end
end, 10);

-- A session ended (logged out or lost): it hears of nobody any more, and
-- whoever asked about its user hears of the change.
module:hook("resource-unbind", function (event)
	local session = event.session;
	unwatch(session);
	if session.username then presence_changed(session.username); end
end);

-- The people of every department and unit (each person once, removed ones
-- left out), made again after each load or change of the organisation: a
-- count request costs what the people online cost, not what the nodes'
-- members do (a unit of a large company holds everyone).
local people;  -- { org =, ver =, dept = { id -> { n =, [jid] = true } }, unit = likewise }
local function people_index()
	if people and people.org == org and people.ver == org.ver then return people; end
	local index = { org = org, ver = org.ver, dept = {}, unit = {} };
	local function add(map, id, jid)
		local set = map[id];
		if not set then set = { n = 0, jids = {} }; map[id] = set; end
		if not set.jids[jid] then set.jids[jid] = true; set.n = set.n + 1; end
	end
	for _, rec in ipairs(org.members) do
		if rec.use ~= "no" then
			add(index.dept, rec.dept, rec.jid);
			add(index.unit, rec.unit, rec.jid);
		end
	end
	people = index;
	return index;
end

-- Everyone online now: set by the tests, or with a session on this host.
local function people_online()
	local out = {};
	local function consider(jid)
		local code = status_of(jid).isonline;
		if code and code ~= "" and code ~= "0" then out[#out + 1] = jid; end
	end
	for jid in pairs(online) do consider(jid); end
	for node in pairs(prosody.hosts[module.host].sessions or {}) do
		local jid = node .. "@" .. module.host;
		if not online[jid] then consider(jid); end
	end
	return out;
end

-- The online count of a node the tests did not set: its people and how
-- many of them are online (`present`, from people_online).
local function counted(id, present)
	local node = org and org.node_index[id];
	if not node then return; end
	local index = people_index();
	local set = (node.type == "Department" and index.dept or index.unit)[id];
	local total, on = 0, 0;
	if set then
		total = set.n;
		for _, jid in ipairs(present) do if set.jids[jid] then on = on + 1; end end
	end
	return { I = id, O = tostring(total), CO = tostring(on), T = "0" };
end

local function answer_extra(org_tag, ns, origin)
	if ns == "organization:staff:regisonline:query" then
		local parts = {};
		for _, jid in ipairs(batch_items(org_tag, "staff", "jid")) do
			local rec = status_of(jid);
			watch(origin, jid, rec);
			parts[#parts + 1] = presence_item(jid, rec);
		end
		return "<staff>" .. table.concat(parts) .. "</staff>";
	elseif ns == "organization:staff:num:query" then
		local parts, present = {}, nil;
		for _, id in ipairs(batch_items(org_tag, "staffnums", "id")) do
			local rec = counts[id];
			if not rec then
				present = present or people_online();
				rec = counted(id, present);
			end
			if rec then parts[#parts + 1] = "<uf" .. attrs_of(rec, { "I", "O", "CO", "T" }) .. "/>"; end
		end
		return "<staffnums>" .. table.concat(parts) .. "</staffnums>";
	elseif ns == "organization:http:url" then
		local parts = {};
		for _, k in ipairs({ "httpurl", "jyinip", "jyoutip", "q7inip", "q7outip", "sendfilesize" }) do
			if urls[k] then parts[#parts + 1] = "<" .. k .. ">" .. esc(urls[k]) .. "</" .. k .. ">"; end
		end
		return table.concat(parts);
	elseif ns == "organization:dog:auth" then
		return "<status>" .. esc(auth_status) .. "</status>";
	end
end

local function answer(event, org_tag, ns, user)
	local stanza = event.stanza;
	local bodies = {};
	if ns == "organization:server:type" then
		local parts = {};
		if not org.omit.serverdbupdatetime then parts[#parts + 1] = "<serverdbupdatetime>" .. esc(org.serverdb) .. "</serverdbupdatetime>"; end
		if not org.omit.servertype then parts[#parts + 1] = "<servertype>" .. esc(org.servertype) .. "</servertype>"; end
		bodies[1] = table.concat(parts);
	elseif ns == "organization:self:info:query" then
		local since = since_of(text_of(child(org_tag, "staff"), "update_time"));
		local recs = changed(org.own, since, function (r) return r.user == user; end);
		local parts = {};
		for _, r in ipairs(recs) do parts[#parts + 1] = r.xml; end
		bodies[1] = "<staff>" .. table.concat(parts) .. "<update_time>" .. stamp_now() .. "</update_time></staff>";
	elseif ns == "organization:unit:and:role:privilege" then
		local since = since_of(text_of(child(org_tag, "privilege"), "update_time"));
		bodies = pages(changed(org.unitpri, since), function (xml, total, current)
			return "<privileges total='" .. total .. "' current='" .. current .. "'>" .. xml ..
				"<update_time>" .. stamp_now() .. "</update_time></privileges>";
		end);
	elseif ns == "organization:alladdrprivilege:query" then
		local recs = changed(org.addrpriv, since_of(text_of(org_tag, "update_time")));
		if #recs == 0 then bodies[1] = "<update_time>" .. stamp_now() .. "</update_time>"; end
		for i, r in ipairs(recs) do
			bodies[i] = r.xml .. "<privilegeinfo all='" .. #recs .. "' index='" .. i .. "'/><update_time>" .. stamp_now() .. "</update_time>";
		end
	elseif ns == "organization:unit:query" then
		local unit = child(org_tag, "unit");
		local since = since_of(text_of(unit, "update_time"));
		local accid = text_of(unit, "accid");
		if text_of(unit, "type") == "dept" then
			local recs = changed(org.nodes, since, function (r) return r.type == "Department" and r.unit == accid; end);
			bodies = pages(recs, function (xml, total, current)
				return "<units total='" .. total .. "' current='" .. current .. "'><accid>" .. esc(accid) .. "</accid>" ..
					xml .. "<update_time>" .. stamp_now() .. "</update_time></units>";
			end);
		else
			local recs = changed(org.nodes, since, function (r) return r.type == "Account"; end);
			bodies = pages(recs, function (xml, total, current)
				return "<units total='" .. total .. "' current='" .. current .. "'>" .. xml ..
					"<update_time>" .. stamp_now() .. "</update_time></units>";
			end);
		end
	elseif ns == "organization:level:query" then
		local level = child(org_tag, "level");
		local account = text_of(level, "account_id");
		local recs = changed(org.levels, since_of(text_of(level, "update_time")), function (r) return r.account == account; end);
		bodies = pages(recs, function (xml, total, current)
			return "<levels total='" .. total .. "' current='" .. current .. "'>" .. xml .. "<account_id>" .. esc(account) ..
				"</account_id><update_time>" .. stamp_now() .. "</update_time></levels>";
		end);
	elseif ns == "organization:staff:query" then
		local staff = child(org_tag, "staff");
		if take_fault(ns, { infoerror = true }, staff.attr.unitId or "") then
			bodies[1] = "<info unitid='" .. esc(staff.attr.unitId or "") .. "'><error>busy</error></info>";
		elseif staff.attr.dataType == "list" then
			local recs, answered = {}, {};
			for entry in ((staff:get_text() or "") .. ";"):gmatch("([^;]*);") do
				local dept, stamp = entry:match("^([^,]*),?(.*)$");
				if dept and dept ~= "" then
					local since = since_of(stamp);
					for _, r in ipairs(org.by_dept[dept] or {}) do
						if r.ver > since and (since > 0 or r.use ~= "no") then recs[#recs + 1] = r; end
					end
					answered[#answered + 1] = dept .. "," .. stamp_now();
				end
			end
			local list = table.concat(answered, ";");
			bodies = pages(recs, function (xml, total, current)
				return "<info unitid='" .. esc(staff.attr.unitId or "") .. "'><deptidlist>" .. esc(list) .. "</deptidlist>" ..
					"<staff total='" .. total .. "' current='" .. current .. "'>" .. xml .. "</staff></info>";
			end);
		else
			local dept = text_of(staff, "department_id");
			local since = since_of(text_of(staff, "update_time"));
			local recs = {};
			for _, r in ipairs(org.by_dept[dept] or {}) do
				if r.ver > since and (since > 0 or r.use ~= "no") then recs[#recs + 1] = r; end
			end
			bodies = pages(recs, function (xml, total, current)
				return "<info unitid=''><department_id>" .. esc(dept) .. "</department_id><update_time>" .. stamp_now() ..
					"</update_time><staff total='" .. total .. "' current='" .. current .. "'>" .. xml .. "</staff></info>";
			end);
		end
	else
		bodies[1] = answer_extra(org_tag, ns, event.origin) or "";
	end
	local out = {};
	for i, body in ipairs(bodies) do out[i] = envelope(stanza, ns, body); end
	return out;
end

local xmlns_ticket = "vantro:getticket";
local sso = { ticket = "ticket-1", token = "token-1", silent = false };

local function sso_result(id, to, what)
	local query_ns = what == "token" and xmlns_oa or xmlns_ticket;
	local org_ns = what == "token" and "jabber:iq:getoatoken" or xmlns_ticket;
	local name = what == "token" and "token" or "ticket";
	return "<iq type='result' id='" .. esc(id) .. "'" .. (to and (" to='" .. esc(to) .. "'") or "") ..
		"><query xmlns='" .. query_ns .. "'><organization xmlns='" .. org_ns .. "'><" .. name .. ">" ..
		esc(sso[name]) .. "</" .. name .. "></organization></query></iq>";
end

local function answer_sso(event, what)
	local origin, stanza = event.origin, event.stanza;
	local log = asked[origin.username] or {};
	asked[origin.username] = log;
	log[#log + 1] = { stanza.attr.id or "", what == "token" and "jabber:iq:getoatoken" or xmlns_ticket, "" };
	if not sso.silent then origin.send(sso_result(stanza.attr.id or "", stanza.attr.from, what)); end
	return true;
end

module:hook("iq-get/self/" .. xmlns_ticket .. ":query", function (event) return answer_sso(event, "ticket"); end);

module:hook("iq-get/self/" .. xmlns_oa .. ":query", function (event)
	local origin, stanza = event.origin, event.stanza;
	local org_tag = child(stanza.tags[1], "organization");
	local ns = org_tag and org_tag.attr.xmlns or "";
	if ns == "jabber:iq:getoatoken" then return answer_sso(event, "token"); end
	local user = origin.username;
	local log = asked[user] or {};
	asked[user] = log;
	local detail = "";
	if org_tag then
		local u = child(org_tag, "unit");
		local s = child(org_tag, "staff");
		local l = child(org_tag, "level");
		if ns == "organization:staff:regisonline:query" then detail = table.concat(batch_items(org_tag, "staff", "jid"), ",");
		elseif ns == "organization:staff:num:query" then detail = table.concat(batch_items(org_tag, "staffnums", "id"), ",");
		elseif u then detail = text_of(u, "type") .. ":" .. text_of(u, "accid") .. ":" .. text_of(u, "update_time");
		elseif l then detail = text_of(l, "account_id") .. ":" .. text_of(l, "update_time");
		elseif s and s.attr.dataType == "list" then detail = "list:" .. (s:get_text() or "");
		elseif s then detail = text_of(s, "department_id") .. ":" .. text_of(s, "update_time");
		else detail = text_of(org_tag, "update_time"); end
	end
	log[#log + 1] = { stanza.attr.id or "", ns, detail };
	if not org then
		origin.send(st.error_reply(stanza, "cancel", "service-unavailable"));
		return true;
	end
	local fault = take_fault(ns, { drop = true, error = true }, "");
	if fault == "drop" then return true; end
	local replies;
	if fault == "error" then
		-- The query goes back with the error, so the client can route it.
		local reply = st.error_reply(stanza, "wait", "internal-server-error");
		table.insert(reply.tags, 1, st.clone(stanza.tags[1]));
		table.insert(reply, 1, reply.tags[1]);
		replies = { tostring(reply) };
	else
		replies = answer(event, org_tag, ns, user);
	end
	local function send_all() for _, r in ipairs(replies) do origin.send(r); end end
	if settings.delay > 0 then module:add_timer(settings.delay / 1000, send_all); else send_all(); end
	return true;
end);

local function control(name, handler)
	module:hook("iq-set/host/" .. xmlns_test .. ":" .. name, handler);
	module:hook("iq-get/host/" .. xmlns_test .. ":" .. name, handler);
end

control("orgload", function (event)
	org = new_org();
	shared.org = org;
	faults = {};
	local ok = read_file(event.stanza.tags[1].attr.file or "", 1);
	if ok then people_index(); end  -- made here, not in a client's first count request
	event.origin.send(ok and st.reply(event.stanza) or st.error_reply(event.stanza, "cancel", "item-not-found"));
	return true;
end);

control("orgchange", function (event)
	if not org then org = new_org(); shared.org = org; end
	org.ver = org.ver + 1;
	local ok = read_file(event.stanza.tags[1].attr.file or "", org.ver);
	if ok then people_index(); end
	event.origin.send(ok and st.reply(event.stanza) or st.error_reply(event.stanza, "cancel", "item-not-found"));
	return true;
end);

control("orgset", function (event)
	local a = event.stanza.tags[1].attr;
	if not org then org = new_org(); shared.org = org; end
	if a.pagesize then settings.pagesize = math.max(1, tonumber(a.pagesize) or 200); end
	if a.delay then settings.delay = tonumber(a.delay) or 0; end
	if a.serverdb then org.serverdb = a.serverdb; end
	if a.servertype then org.servertype = a.servertype; end
	if a.authstatus then auth_status = a.authstatus; end
	if a.omit then org.omit = {}; if a.omit ~= "" then org.omit[a.omit] = true; end end
	event.origin.send(st.reply(event.stanza));
	return true;
end);

control("orgfault", function (event)
	local a = event.stanza.tags[1].attr;
	faults[#faults + 1] = { ns = a.ns or "", kind = a.kind or "drop", count = tonumber(a.count) or 1, unit = a.unit or "" };
	event.origin.send(st.reply(event.stanza));
	return true;
end);

control("orgpush", function (event)
	local a = event.stanza.tags[1].attr;
	local user = prosody.hosts[module.host].sessions[a.user or ""];
	local body, ns;
	if a.what == "privilege" then
		ns = "organization:unit:and:role:privilege";
		local parts = {};
		for _, r in ipairs(org.unitpri) do parts[#parts + 1] = r.xml; end
		body = "<privileges total='1' current='1'>" .. table.concat(parts) .. "<update_time>" .. stamp_now() .. "</update_time></privileges>";
	else
		ns = "organization:self:info:query";
		local parts = {};
		for _, r in ipairs(org.own) do if r.user == a.user then parts[#parts + 1] = r.xml; end end
		body = "<staff>" .. table.concat(parts) .. "<update_time>" .. stamp_now() .. "</update_time></staff>";
	end
	if user then
		for _, session in pairs(user.sessions) do
			session.send("<iq type='set' id='push" .. org.ver .. "' to='" .. esc(session.full_jid) .. "'><query xmlns='" ..
				xmlns_oa .. "'><organization xmlns='" .. ns .. "'>" .. body .. "</organization></query></iq>");
		end
	end
	event.origin.send(st.reply(event.stanza));
	return true;
end);

control("orglog", function (event)
	local a = event.stanza.tags[1].attr;
	local full = "";
	local user = prosody.hosts[module.host].sessions[a.user or ""];
	if user then for _, session in pairs(user.sessions) do full = session.full_jid or full; end end
	local reply = st.reply(event.stanza):tag("orglog", { xmlns = xmlns_test, full = full });
	for _, r in ipairs(asked[a.user or ""] or {}) do reply:tag("req", { id = r[1], ns = r[2], detail = r[3] }):up(); end
	if a.clear == "1" then asked[a.user or ""] = {}; end
	event.origin.send(reply);
	return true;
end);

-- Presence, counts and addresses the service answers with.
control("orgonline", function (event)
	local a = event.stanza.tags[1].attr;
	local changed = {};
	if a.clear == "1" then
		for jid in pairs(online) do changed[#changed + 1] = jid; end
		online = {};
	end
	if a.jid then
		online[a.jid] = { isonline = a.isonline, resource_list = a.resource_list, resource = a.resource };
		changed[#changed + 1] = a.jid;
	end
	-- Told before the answer: whoever set it finds the pushes on their way.
	for _, jid in ipairs(changed) do push_presence(jid); end
	event.origin.send(st.reply(event.stanza));
	return true;
end);

control("orgcount", function (event)
	local a = event.stanza.tags[1].attr;
	if a.clear == "1" then counts = {}; end
	if a.I then counts[a.I] = { I = a.I, O = a.O, CO = a.CO, T = a.T }; end
	event.origin.send(st.reply(event.stanza));
	return true;
end);

control("orgurl", function (event)
	local a = event.stanza.tags[1].attr;
	if a.clear == "1" then urls = {}; end
	for _, k in ipairs({ "httpurl", "jyinip", "jyoutip", "q7inip", "q7outip", "sendfilesize" }) do
		if a[k] then urls[k] = a[k]; end
	end
	event.origin.send(st.reply(event.stanza));
	return true;
end);

control("ssoset", function (event)
	local a = event.stanza.tags[1].attr;
	if a.ticket then sso.ticket = a.ticket; end
	if a.token then sso.token = a.token; end
	if a.silent then sso.silent = a.silent == "1"; end
	event.origin.send(st.reply(event.stanza));
	return true;
end);

control("ssosend", function (event)
	local a = event.stanza.tags[1].attr;
	local user = prosody.hosts[module.host].sessions[a.user or ""];
	if user then
		for _, session in pairs(user.sessions) do session.send(sso_result(a.id or "", session.full_jid, a.what)); end
	end
	event.origin.send(st.reply(event.stanza));
	return true;
end);
