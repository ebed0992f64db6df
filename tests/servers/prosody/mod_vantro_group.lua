-- The company's group service for the tests, loaded on the component
-- "group.localhost" beside the chat module. It keeps groups, members (with
-- TEMP), files and notices, and answers every group namespace: on the host
-- for create, the public list and the group list; at "<group>@group.localhost"
-- for the rest. Answers are paged (total/current, one id for all pages) and
-- are deltas since the given stamp ("v<n>"); removals carry USE "no" (groups,
-- members) or USR "no" (files). Members a request names come without a
-- name (N empty: the client shows the directory's).
--
-- Control IQs (urn:vantro:test, element "groupctl", to the host), by action:
-- reset; pagesize n; error ns code condition (queued: the next request on ns
-- fails); silent on (log requests, answer none);
-- dept id name members use (a department for the department-group forms);
-- group id name type creator photo notice notice_text notice_time use (a
-- group as another member changes it); member group jid name temp use; file
-- group id name from sn size t usr; push to status type org (a
-- "jabber:iq:access" set from the host); stale to ns from (a result with an
-- id nobody asked); log (get: every request received, cloned) and clear;
-- announce on (as the company's service does for a whole company: a created
-- group's members get "add_group" and its messages, a dissolved group's
-- members get "destroy_group"; members added get "add_group", members
-- removed "kitout_group", the members of a group whose information
-- changed "group_info_update", and a changed bulletin's members
-- "group_info_notice_update"; the chat copies follow the membership).
local st = require "util.stanza";
local jid_bare = require "util.jid".bare;

if module:get_host_type() ~= "component" then return; end

local xmlns_test = "urn:vantro:test";

-- The chat module's copy lists (shared by name with mod_vantro_chat).
local chat = module:shared("/*/vantro_chat/state");

local state;
local function reset()
	state = { ver = 1, pagesize = 50, groups = {}, order = {}, members = {}, files = {},
		faults = {}, log = {}, serial = 0, depts = {} };
end
reset();

local function bump() state.ver = state.ver + 1; return state.ver; end
local function stamp_num(text)
	return tonumber((text or ""):match("^v(%d+)$")) or 0;
end

local function is_member(gid, bare)
	local m = state.members[gid] and state.members[gid][bare];
	return m and m.use ~= "no";
end

local function set_group(attrs)
	local g = state.groups[attrs.id];
	if not g then
		g = { I = attrs.id, T = "4", NA = "", C = "2015-01-01 10:00:00", NI = "", ISPUBLIC = "0", MOOD = "",
			P = "", M = "0", OM = "0", NOI = "", NO = "", NOT = "", USE = "yes" };
		state.groups[attrs.id] = g;
		table.insert(state.order, attrs.id);
		state.members[attrs.id] = state.members[attrs.id] or {};
		state.files[attrs.id] = state.files[attrs.id] or {};
	end
	local map = { name = "NA", type = "T", creator = "NI", photo = "P", notice = "NOI", notice_text = "NO",
		notice_time = "NOT", use = "USE", mood = "MOOD", public = "ISPUBLIC" };
	for k, field in pairs(map) do if attrs[k] then g[field] = attrs[k]; end end
	g.ver = bump();
	return g;
end

local function set_member(gid, bare, name, temp, use)
	state.members[gid] = state.members[gid] or {};
	local m = state.members[gid][bare] or { J = bare, N = name or "" };
	if name then m.N = name; end
	m.TEMP = temp or m.TEMP or "0";
	m.USE = use or "yes";
	m.use = m.USE;
	m.ver = bump();
	state.members[gid][bare] = m;
	-- the user's group list changes with the membership
	if state.groups[gid] then state.groups[gid].ver = m.ver; end
end

-- The live members of a group, sorted.
local function live_members(gid)
	local list = {};
	for bare, m in pairs(state.members[gid] or {}) do
		if m.use ~= "no" then table.insert(list, bare); end
	end
	table.sort(list);
	return list;
end

-- With announce on: a group event to every session of every member (or of
-- the members given); the chat copies follow the membership.
local function announce(gid, kind, to)
	if not state.announce then return; end
	local g = state.groups[gid];
	local members = live_members(gid);
	chat.members = chat.members or {};
	chat.members[gid] = kind == "destroy_group" and {} or members;
	for _, bare in ipairs(to or members) do
		local user = prosody.bare_sessions[bare];
		for _, session in pairs(user and user.sessions or {}) do
			if session.full_jid then
				module:send(st.message({ from = gid, to = session.full_jid, type = kind,
					groupname = g and g.NA or "", createname = g and g.NI or "" }));
			end
		end
	end
end

local function reply_pages(origin, stanza, from, ns, container, items, extra, stamp_under_query)
	local n = #items;
	local size = state.pagesize;
	local pages = math.max(1, math.ceil(n / size));
	local stampv = "v" .. state.ver;
	for p = 1, pages do
		local r = st.stanza("iq", { type = "result", id = stanza.attr.id, from = from, to = stanza.attr.from });
		r:tag("query", { xmlns = ns });
		if stamp_under_query then r:text_tag("update_time", stampv); end
		r:tag(container, { total = tostring(pages), current = tostring(p) });
		if extra then extra(r); end
		if not stamp_under_query then r:text_tag("update_time", stampv); end
		for i = (p - 1) * size + 1, math.min(n, p * size) do
			r:add_child(items[i]);
		end
		module:send(r);
	end
end

local function group_info_tag(g, removed, bare)
	local attrs = {};
	for _, k in ipairs({ "I", "T", "NA", "C", "NI", "ISPUBLIC", "MOOD", "P", "M", "OM", "NOI", "NO", "NOT" }) do
		attrs[k] = g[k];
	end
	attrs.USE = removed and "no" or g.USE;
	return st.stanza("group_info", attrs);
end

local function error_for(ns)
	local queue = state.faults[ns];
	if not queue or #queue == 0 then return nil; end
	return table.remove(queue, 1);
end

local function send_error(stanza, from, f)
	local e = st.stanza("iq", { type = "error", id = stanza.attr.id, from = from, to = stanza.attr.from });
	e:add_child(st.clone(stanza.tags[1]));
	e:tag("error", { type = "cancel", code = f.code ~= "" and f.code or nil });
	if f.condition ~= "" then e:tag(f.condition, { xmlns = "urn:ietf:params:xml:ns:xmpp-stanzas" }):up(); end
	module:send(e);
end

local function simple_result(stanza, from, ns, build)
	local r = st.stanza("iq", { type = "result", id = stanza.attr.id, from = from, to = stanza.attr.from });
	r:tag("query", { xmlns = ns });
	if build then build(r); end
	module:send(r);
end

local function handle(event, on_host)
	local origin, stanza = event.origin, event.stanza;
	local query = stanza.tags[1];
	if not query then return; end
	local ns = query.attr.xmlns;
	if ns == xmlns_test then return; end
	if stanza.attr.type ~= "get" and stanza.attr.type ~= "set" then return true; end
	table.insert(state.log, st.clone(stanza));
	if state.silent then return true; end
	local from = on_host and module.host or jid_bare(stanza.attr.to);
	local user = jid_bare(stanza.attr.from);
	local f = error_for(ns);
	if f then send_error(stanza, from, f); return true; end
	local since = stamp_num(query:get_child_text("update_time"));
	if ns == "norvik:group:create" then
		local info = query:get_child("group_info");
		state.serial = state.serial + 1;
		local gid = "new" .. state.serial .. "@" .. module.host;
		local g = set_group({ id = gid, name = info and info:get_child_text("group_name") or "",
			creator = user, photo = info and info:get_child_text("group_photo") or "",
			mood = info and info:get_child_text("group_mood") or "",
			public = info and info:get_child_text("group_ispublic") or "0" });
		set_member(gid, user, nil, "0");
		local list = info and info:get_child("group_members");
		if list then for m in list:childtags("group_member") do set_member(gid, m:get_text(), nil, "0"); end end
		simple_result(stanza, from, ns, function (r)
			r:tag("group_info", { I = g.I, T = g.T, NA = g.NA, C = g.C, U = "u", NI = g.NI, ISPUBLIC = g.ISPUBLIC,
				MOOD = g.MOOD, p = g.P, M = "1", OM = "1" }):up();
		end);
		announce(gid, "add_group");
	elseif ns == "norvik:group:query:info" then
		local items = {};
		for _, gid in ipairs(state.order) do
			local g = state.groups[gid];
			local m = state.members[gid] and state.members[gid][user];
			if g.ver > since and m then
				local removed = g.USE == "no" or m.use == "no";
				if not (removed and since == 0) then table.insert(items, group_info_tag(g, removed)); end
			end
		end
		reply_pages(origin, stanza, from, ns, "groups", items, function (r) r:text_tag("version", "2"); end);
	elseif ns == "norvik:group:query:member" then
		local items = {};
		for _, m in pairs(state.members[from] or {}) do
			if m.ver > since and not (m.use == "no" and since == 0) then
				table.insert(items, st.stanza("jid", { J = m.J, N = m.N, USE = m.USE, TEMP = m.TEMP }));
			end
		end
		table.sort(items, function (a, b) return a.attr.J < b.attr.J; end);
		reply_pages(origin, stanza, from, ns, "groups_members", items);
	elseif ns == "norvik:group:file" then
		local items = {};
		for _, file in ipairs(state.files[from] or {}) do
			if file.ver > since then table.insert(items, st.stanza("file", file.attrs)); end
		end
		reply_pages(origin, stanza, from, ns, "filelist", items, nil, true);
	elseif ns == "norvik:group:add" or ns == "norvik:group:remove" then
		local list = query:get_child("group_members");
		local temp = query:get_child("group_temp") and "1" or "0";
		local changed = {};
		if list then
			for m in list:childtags("group_member") do
				if ns == "norvik:group:add" then set_member(from, m:get_text(), nil, temp);
				else set_member(from, m:get_text(), nil, nil, "no"); end
				table.insert(changed, m:get_text());
			end
		end
		simple_result(stanza, from, ns);
		announce(from, ns == "norvik:group:add" and "add_group" or "kitout_group", changed);
	elseif ns == "norvik:group:exit" then
		set_member(from, user, nil, nil, "no");
		simple_result(stanza, from, ns);
		-- The members who stay hear of it (their member lists change).
		announce(from, "exit_group");
	elseif ns == "norvik:group:destroy" then
		if state.groups[from] then set_group({ id = from, use = "no" }); end
		simple_result(stanza, from, ns);
		if state.groups[from] then announce(from, "destroy_group"); end
	elseif ns == "norvik:group:updateinfo" then
		local info = query:get_child("group_info");
		local name = info and info:get_child_text("group_name") or "";
		local changed = state.groups[from] ~= nil;
		if changed then
			-- An empty photo keeps the group's own.
			local photo = info and info:get_child_text("group_photo") or "";
			set_group({ id = from, name = name, public = info and info:get_child_text("group_ispublic"),
				mood = info and info:get_child_text("group_mood"), photo = photo ~= "" and photo or nil });
		end
		simple_result(stanza, from, ns, function (r)
			r:tag("group_info", { NA = name, ISPUBLIC = info and info:get_child_text("group_ispublic") or "",
				MOOD = info and info:get_child_text("group_mood") or "",
				p = info and info:get_child_text("group_photo") or "" }):up();
		end);
		if changed then announce(from, "group_info_update"); end
	elseif ns == "norvik:department:group:create" or ns == "norvik:other:department:group:create" then
		-- A department group: the department's own (type 6, members from
		-- the test's "dept" order) or another one (type 7, the members the
		-- request lists).
		local info = query:get_child("group_info");
		local dept = info and info:get_child_text("department_id") or "";
		local other = ns == "norvik:other:department:group:create";
		local known = state.depts[dept] or { name = dept, members = {} };
		local gid = "dept-" .. dept .. "@" .. module.host;
		local g = set_group({ id = gid, type = other and "7" or "6", creator = user,
			name = other and (info:get_child_text("group_name") or "") or known.name });
		set_member(gid, user, nil, "0");
		if other then
			local list = info:get_child("group_members");
			if list then for m in list:childtags("group_member") do set_member(gid, m:get_text(), nil, "0"); end end
		else
			for _, m in ipairs(known.members) do set_member(gid, m, nil, "0"); end
		end
		local count = 0;
		for _, m in pairs(state.members[gid]) do if m.use ~= "no" then count = count + 1; end end
		simple_result(stanza, from, ns, function (r)
			r:tag("group_info", { I = g.I, T = g.T, NA = g.NA, C = g.C, U = "u", NI = g.NI, ISPUBLIC = g.ISPUBLIC,
				MOOD = g.MOOD, P = g.P, M = tostring(count), OM = "1", NOI = g.NOI, USE = known.use }):up();
		end);
	elseif ns == "norvik:group:notice" and stanza.attr.type == "set" then
		-- A bulletin: the group's current notice (a new id unless one is
		-- named); with announce on, its members hear of the change.
		local n = query:get_child("notice");
		local known = state.groups[from] ~= nil;
		if known and n then
			state.serial = state.serial + 1;
			local id = (n.attr.I and n.attr.I ~= "") and n.attr.I or ("notice" .. state.serial);
			set_group({ id = from, notice = id, notice_text = n.attr.V or "", notice_time = os.date("%Y-%m-%dT%H:%M:%S") });
		end
		simple_result(stanza, from, ns);
		if known and n then announce(from, "group_info_notice_update"); end
	elseif ns == "norvik:group:update:nick" then
		local nick = query:get_child_text("nick") or "";
		simple_result(stanza, stanza.attr.to, ns, function (r) r:text_tag("nick", nick); end);
	else
		simple_result(stanza, from, ns);
	end
	return true;
end

module:hook("iq/host", function (event)
	local query = event.stanza.tags[1];
	if query and query.attr.xmlns == xmlns_test and query.name == "groupctl" then
		local c, stanza = query, event.stanza;
		local a = c.attr;
		local reply = st.reply(stanza);
		if a.action == "reset" then reset();
		elseif a.action == "pagesize" then state.pagesize = tonumber(a.n) or 50;
		elseif a.action == "error" then
			state.faults[a.ns] = state.faults[a.ns] or {};
			table.insert(state.faults[a.ns], { code = a.code or "", condition = a.condition or "" });
		elseif a.action == "silent" then state.silent = a.on == "1";
		elseif a.action == "announce" then state.announce = a.on == "1";
		elseif a.action == "group" then set_group(a);
		elseif a.action == "member" then set_member(a.group, a.jid, a.name, a.temp, a.use);
		elseif a.action == "dept" then
			-- members: JIDs separated by ","; use: the answer's USE (absent: none)
			local members = {};
			for m in (a.members or ""):gmatch("[^,]+") do table.insert(members, m); end
			state.depts[a.id] = { name = a.name or a.id, members = members, use = a.use };
		elseif a.action == "file" then
			state.files[a.group] = state.files[a.group] or {};
			local list = state.files[a.group];
			local entry;
			for _, f in ipairs(list) do if f.attrs.I == a.id then entry = f; end end
			if not entry then entry = { attrs = {} }; table.insert(list, entry); end
			entry.attrs = { J = a.from or "", SN = a.sn or "", N = a.name or "", FS = a.size or "0", I = a.id,
				USR = a.usr or "yes", T = a.t or "" };
			entry.ver = bump();
		elseif a.action == "push" then
			local iq = st.stanza("iq", { type = "set", id = "push" .. bump(), from = a.from or module.host, to = a.to });
			iq:tag("query", { xmlns = "jabber:iq:access" }):tag("organization", { xmlns = a.org or "organization:access" });
			if a.status then iq:text_tag("status", a.status); end
			if a.type then iq:text_tag("type", a.type); end
			module:send(iq);
		elseif a.action == "stale" then
			local iq = st.stanza("iq", { type = "result", id = "stale" .. bump(), from = a.from or module.host, to = a.to });
			iq:tag("query", { xmlns = a.ns });
			if a.ns == "norvik:group:create" then
				iq:tag("group_info", { I = "stale@" .. module.host, NA = "stale", T = "4" }):up();
			end
			module:send(iq);
		elseif a.action == "log" then
			reply:tag("log", { xmlns = xmlns_test });
			for _, s in ipairs(state.log) do reply:add_child(s); end
			reply:up();
		elseif a.action == "clear" then state.log = {};
		end
		event.origin.send(reply);
		return true;
	end
	return handle(event, true);
end, 10);

module:hook("iq/bare", function (event) return handle(event, false); end, 10);
module:hook("iq/full", function (event) return handle(event, false); end, 10);
