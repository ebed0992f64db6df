-- The transfer component: answers address requests of the namespace
-- "filetrans" (on the component host) and "microtalk" (on the user host)
-- with addresses of the HTTP test server. Addresses name the host
-- "files.vantro.test" with an explicit port, so the client must connect to
-- the session's address instead. Every request is recorded.
--
-- Scenarios by file name (uploads) or file id (downloads), by what it
-- contains: "err803", "err404", "errother" (error answers with that code;
-- the query is echoed), "status1" (status 1), "silent" (no answer),
-- "noport" (an address without a port).
local st = require "util.stanza";
local hex = require "util.hex";
local random = require "util.random";

local xmlns_test = "urn:vantro:test";
local stanzas_ns = "urn:ietf:params:xml:ns:xmpp-stanzas";

-- Shared by the component and the user host (one Lua state per module
-- instance, so the state lives in a shared table).
local shared = module:shared("/*/vantro_filetrans/state");
shared.recorded = shared.recorded or {};
shared.port = shared.port or 0;
shared.next_id = shared.next_id or 0;
shared.mark = shared.mark or hex.to(random.bytes(6));

local function base(noport)
	if noport then return "http://files.vantro.test/"; end
	return "http://files.vantro.test:" .. tostring(shared.port) .. "/";
end

local function scenario(text)
	text = text or "";
	for _, name in ipairs({ "err803", "err404", "errother", "status1", "silent", "noport" }) do
		if text:find(name, 1, true) then return name; end
	end
	return nil;
end

local function answer(event, xmlns)
	local origin, stanza = event.origin, event.stanza;
	local query = stanza:get_child("query", xmlns);
	if not query then return; end
	table.insert(shared.recorded, st.clone(stanza));
	local qtype = query.attr.type or "";
	local upload = qtype == "get_upload_url" or qtype == "get_picture_upload_url";
	local key = upload and query:get_child_text("name") or query:get_child_text("id");
	local case = scenario(key);
	if case == "silent" then return true; end
	if case == "err803" or case == "err404" or case == "errother" then
		local code = case == "err803" and "803" or case == "err404" and "404" or "500";
		local reply = st.reply(stanza);
		reply.attr.type = "error";
		reply:add_child(st.clone(query));
		reply:tag("error", { type = "cancel", code = code }):tag("undefined-condition", { xmlns = stanzas_ns });
		origin.send(reply);
		return true;
	end
	local reply = st.reply(stanza):tag("query", { xmlns = xmlns, type = qtype });
	if case == "status1" then
		reply:text_tag("status", "1");
		origin.send(reply);
		return true;
	end
	if upload then
		shared.next_id = shared.next_id + 1;
		local id = "f" .. shared.mark .. "n" .. tostring(shared.next_id);
		reply:text_tag("id", id);
		reply:text_tag("uploadurl", base(case == "noport") .. "up/");
		if qtype == "get_picture_upload_url" then
			reply:text_tag("id_1", id .. "_1");
			reply:text_tag("uploadurl_1", base(case == "noport") .. "up/");
		end
	else
		local id = query:get_child_text("id") or "";
		reply:text_tag("id", id);
		reply:text_tag("downloadurl", base(case == "noport") .. "down/" .. id);
	end
	origin.send(reply);
	return true;
end

module:hook("iq-get/host/filetrans:query", function (event) return answer(event, "filetrans"); end);
module:hook("iq-get/host/microtalk:query", function (event) return answer(event, "microtalk"); end);

-- <iq type='set' to=host><filetrans xmlns=urn:vantro:test port='N'
--   clear='1'/></iq>: the HTTP server's port; clear='1' forgets the record.
-- <iq type='get' ...><filetrans xmlns=urn:vantro:test/></iq>: every
-- request recorded, in order.
module:hook("iq-set/host/urn:vantro:test:filetrans", function (event)
	local request = event.stanza.tags[1];
	if request.attr.port then shared.port = tonumber(request.attr.port) or 0; end
	if request.attr.clear == "1" then shared.recorded = {}; end
	event.origin.send(st.reply(event.stanza));
	return true;
end);
module:hook("iq-get/host/urn:vantro:test:filetrans", function (event)
	local reply = st.reply(event.stanza):tag("filetrans", { xmlns = xmlns_test });
	for _, stanza in ipairs(shared.recorded) do reply:add_child(stanza); end
	event.origin.send(reply);
	return true;
end);
