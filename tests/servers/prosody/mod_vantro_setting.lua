-- Settings roaming ("jabber:iq:setting"): rows per user in prosody's own
-- storage, so they outlive a session. Each user sees only the rows of the
-- bare JID that asks.
local st = require "util.stanza";

local xmlns_setting = "jabber:iq:setting";
local xmlns_test = "urn:vantro:test";
local ns_getall = "organization:setting:getall";
local ns_getvalue = "organization:setting:getvalue";
local ns_add = "organization:setting:add";
local ns_delete = "organization:setting:delete";
local ns_oatypes = "organization:setting:oa_msg_not_recv:set";

local store = module:open_store();

-- { version = "1", update_time = "n", rows = { K = { V = v, USE = u } },
--   skip = { K = true }, oa_types = { text, ... }, log = { "op:K1,K2", ... } }
local function load(user)
	local data = store:get(user) or {};
	data.version = data.version or "1";
	data.update_time = data.update_time or "0";
	data.rows = data.rows or {};
	data.skip = data.skip or {};
	data.oa_types = data.oa_types or {};
	data.log = data.log or {};
	return data;
end

local function save(user, data) store:set(user, data); end

local function touch(data) data.update_time = tostring(tonumber(data.update_time or "0") + 1); end

local function sorted_keys(t)
	local keys = {};
	for k in pairs(t) do table.insert(keys, k); end
	table.sort(keys);
	return keys;
end

-- The first child of that name, whatever its namespace.
local function child(tag, name)
	if not tag then return nil; end
	for _, c in ipairs(tag.tags) do
		if c.name == name then return c; end
	end
end

local function row_tag(k, row)
	return st.stanza("s", { K = k, V = row.V, USE = row.USE });
end

module:hook("iq/self/"..xmlns_setting..":query", function (event)
	local origin, stanza = event.origin, event.stanza;
	if origin.type ~= "c2s" or not origin.username then return; end
	local kind = stanza.attr.type;
	if kind ~= "get" and kind ~= "set" then return true; end
	local org = child(stanza.tags[1], "organization");
	local ns = org and org.attr.xmlns;
	local user = origin.username;
	local data = load(user);
	local settings = child(org, "settings");
	local keys = {};
	if settings then
		for _, s in ipairs(settings.tags) do
			if s.name == "s" then table.insert(keys, s.attr.K or ""); end
		end
	end
	table.insert(data.log, (ns or "?")..":"..table.concat(keys, ","));
	local reply = st.reply(stanza):tag("query", { xmlns = xmlns_setting })
		:tag("organization", { xmlns = ns or "" });
	if ns == ns_getall then
		reply:tag("settings", { version = data.version, update_time = data.update_time });
		for _, k in ipairs(sorted_keys(data.rows)) do reply:add_child(row_tag(k, data.rows[k])); end
		reply:up();
	elseif ns == ns_getvalue then
		reply:tag("settings");
		for _, k in ipairs(keys) do
			if data.rows[k] then reply:add_child(row_tag(k, data.rows[k])); end
		end
		reply:up();
	elseif ns == ns_add then
		reply:tag("settings");
		for _, s in ipairs(settings and settings.tags or {}) do
			local k = s.name == "s" and s.attr.K;
			-- A skipped key plays a row the server did not take: not
			-- stored, not echoed.
			if k and not data.skip[k] then
				data.rows[k] = { V = s.attr.V or "", USE = "yes" };
				reply:tag("s", { K = k }):up();
			end
		end
		reply:up();
		touch(data);
	elseif ns == ns_delete then
		for _, k in ipairs(keys) do
			if data.rows[k] then data.rows[k].USE = "no"; end
		end
		touch(data);
	elseif ns == ns_oatypes then
		local type_tag = child(org, "type");
		table.insert(data.oa_types, type_tag and type_tag:get_text() or "");
	end
	save(user, data);
	origin.send(reply);
	return true;
end);

-- <iq type='set' to=host><setting xmlns=urn:vantro:test user='name'
--   version='n' clear='1'><s K V USE/><skip K/></setting></iq>: clear starts
-- the user's record again; rows are seeded (USE "yes" unless given); add
-- neither stores nor echoes a skipped key.
-- With stray='1' the user's sessions also get a getall result with an id
-- no request had, holding the seeded rows.
module:hook("iq-set/host/"..xmlns_test..":setting", function (event)
	local request = event.stanza.tags[1];
	local user = request.attr.user;
	local data = load(user);
	if request.attr.clear == "1" then
		data = { version = "1", update_time = "0", rows = {}, skip = {}, oa_types = {}, log = {} };
	end
	if request.attr.version then data.version = request.attr.version; end
	local seeded = {};
	for s in request:childtags("s") do
		data.rows[s.attr.K] = { V = s.attr.V or "", USE = s.attr.USE or "yes" };
		table.insert(seeded, s.attr.K);
	end
	for k in request:childtags("skip") do data.skip[k.attr.K] = true; end
	save(user, data);
	event.origin.send(st.reply(event.stanza));
	if request.attr.stray == "1" then
		local stray = st.iq({ type = "result", id = "stray-"..tostring(os.time()) })
			:tag("query", { xmlns = xmlns_setting })
			:tag("organization", { xmlns = ns_getall })
			:tag("settings", { version = data.version, update_time = "stray" });
		for _, k in ipairs(seeded) do stray:add_child(row_tag(k, data.rows[k])); end
		local sessions = prosody.hosts[module.host].sessions[user];
		if sessions then
			for _, session in pairs(sessions.sessions) do
				local copy = st.clone(stray);
				copy.attr.to = session.full_jid;
				session.send(copy);
			end
		end
	end
	return true;
end);

-- <iq type='get' to=host><setting xmlns=urn:vantro:test user='name'/></iq>:
-- the user's rows, the OA types received and the request log, in order.
module:hook("iq-get/host/"..xmlns_test..":setting", function (event)
	local user = event.stanza.tags[1].attr.user;
	local data = load(user);
	local reply = st.reply(event.stanza):tag("setting", { xmlns = xmlns_test, version = data.version });
	for _, k in ipairs(sorted_keys(data.rows)) do reply:add_child(row_tag(k, data.rows[k])); end
	for _, t in ipairs(data.oa_types) do reply:tag("oa", { type = t }):up(); end
	for _, l in ipairs(data.log) do reply:tag("op", { text = l }):up(); end
	event.origin.send(reply);
	return true;
end);
