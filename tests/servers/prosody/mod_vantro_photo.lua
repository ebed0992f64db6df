-- The photo service ("photo", asked of the user's own JID: iq/self) for the
-- tests, on the VirtualHost: each upload request gets a new file id and an
-- upload address under the base the test sets.
--
-- Control IQ (urn:vantro:test, element "photoctl", to the host): base url
-- (the upload address is url .. "/" .. id); log (get: every request
-- received) and clear.
local st = require "util.stanza";

local xmlns_test = "urn:vantro:test";
local base, serial, log, silent = "", 0, {}, false;

local function child(tag, name)
	if not tag then return nil; end
	for _, c in ipairs(tag.tags) do if c.name == name then return c; end end
end

module:hook("iq/self/photo:query", function (event)
	local origin, stanza = event.origin, event.stanza;
	if stanza.attr.type ~= "get" and stanza.attr.type ~= "set" then return true; end
	table.insert(log, st.clone(stanza));
	if silent then return true; end
	serial = serial + 1;
	local id = "gphoto" .. serial .. ".png";
	local reply = st.reply(stanza):tag("query", { xmlns = "photo" });
	local org = child(stanza.tags[1], "organization");
	reply:tag("organization", { xmlns = org and org.attr.xmlns or "" })
		:text_tag("id", id):text_tag("uploadurl", base .. "/" .. id);
	origin.send(reply);
	return true;
end);

local function control(event)
	local a = event.stanza.tags[1].attr;
	local reply = st.reply(event.stanza);
	if a.action == "base" then base = a.url or "";
	elseif a.action == "silent" then silent = a.on == "1";
	elseif a.action == "log" then
		reply:tag("log", { xmlns = xmlns_test });
		for _, logged in ipairs(log) do reply:add_child(logged); end
		reply:up();
	elseif a.action == "clear" then log = {};
	end
	event.origin.send(reply);
	return true;
end
module:hook("iq-set/host/" .. xmlns_test .. ":photoctl", control);
module:hook("iq-get/host/" .. xmlns_test .. ":photoctl", control);
