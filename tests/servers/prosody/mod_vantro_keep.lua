-- The company server's hold on what it hands a client: every message of a
-- kind the client acknowledges ("client_res" with the message's id) stays
-- the server's, per session, from the moment it is sent until that
-- session's acknowledgement. A session that ends first (closed, cut, silent
-- until the server gives up on it) hands what it had not acknowledged back
-- to offline storage, in the order it was sent and at the time it was first
-- sent, so it comes again at the next login, once. Offline storage empties
-- itself as it hands over; what it handed over is held like any other
-- message, so it is given up only once acknowledged.
local jid_bare = require "util.jid".bare;
local jid_host = require "util.jid".host;
local add_filter = require "util.filters".add_filter;
local st = require "util.stanza";

local offline = module:open_store("offline", "archive");

-- A client acknowledges nothing below feature level 1.
local level = tonumber((module:get_option_string("vantro_account_func_version", "1") or ""):match("^%d+")) or 0;
local holding = level >= 1;

-- The kinds the client keeps and acknowledges: not its receipts
-- ("server_res"), bounces or kinds it does not know.
local acknowledged = {};
for _, t in ipairs({ "chat", "groupchat", "oamsg", "oamsg_read", "filetrans", "filetrans_result",
	"add_group", "kitout_group", "no_tip_add_group", "no_tip_kitout_group", "no_tip_destroy_group",
	"destroy_group", "group_info_update", "group_info_notice_update", "exit_group", "group_delete_file",
	"update_nick", "cancel_file_re", "cancel_file", "notice", "microtalk", "image", "vcard",
	"cancel_chat_re", "cancel_chat" }) do
	acknowledged[t] = true;
end

-- By name, as the client reads it (a relayed stanza's children may carry
-- another namespace than the stanza itself).
local function has_text(stanza)
	for _, child in ipairs(stanza.tags) do
		if child.name == "body" and (child:get_text() or ""):match("%S") then return true; end
	end
	return false;
end

local function held_kind(stanza)
	if stanza.name ~= "message" or not stanza.attr.id or stanza.attr.id == "" then return false; end
	local t = stanza.attr.type;
	-- A person's message without a type is a text to the client.
	if (t == nil or t == "normal") and jid_host(stanza.attr.from or "") == module.host then t = "chat"; end
	if not acknowledged[t] then return false; end
	-- Texts without one (chat states, receipts, markers) are not kept.
	if (t == "chat" or t == "groupchat") and not has_text(stanza) then return false; end
	return true;
end

-- session.vantro_held = { next = n, items = { [seq] = entry }, ids = { [id] = { seq, ... } } }
local function hold(stanza, session)
	if not holding or session.type ~= "c2s" or not session.username or not held_kind(stanza) then return stanza; end
	local held = session.vantro_held;
	if not held then
		held = { next = 0, items = {}, ids = {} };
		session.vantro_held = held;
	end
	held.next = held.next + 1;
	local copy = st.clone(stanza);
	copy.attr.xmlns = nil;
	held.items[held.next] = { stanza = copy, when = os.time() };
	local id = stanza.attr.id;
	local list = held.ids[id] or {};
	held.ids[id] = list;
	table.insert(list, held.next);
	return stanza;
end

module:hook("resource-bind", function (event)
	add_filter(event.session, "stanzas/out", hold, 100);
end);

-- The acknowledgement names the message's id and its sender: the oldest
-- held message of that id from that sender goes (else the oldest of that id).
module:hook("pre-stanza", function (event)
	local origin, stanza = event.origin, event.stanza;
	if stanza.name ~= "message" or stanza.attr.type ~= "client_res" or origin.type ~= "c2s" then return; end
	local held = origin.vantro_held;
	local list = held and held.ids[stanza.attr.id or ""];
	if not list then return; end
	local sender = jid_bare(stanza.attr.to or "") or "";
	local at = 1;
	for i, seq in ipairs(list) do
		local item = held.items[seq];
		if item and (jid_bare(item.stanza.attr.from or "") or "") == sender then
			at = i;
			break;
		end
	end
	held.items[list[at]] = nil;
	table.remove(list, at);
	if #list == 0 then held.ids[stanza.attr.id] = nil; end
end, 1000);

module:hook("resource-unbind", function (event)
	local session = event.session;
	local held = session.vantro_held;
	session.vantro_held = nil;
	if not held or not session.username then return; end
	local seqs = {};
	for seq in pairs(held.items) do table.insert(seqs, seq); end
	table.sort(seqs);
	local bare = session.username .. "@" .. session.host;
	for _, seq in ipairs(seqs) do
		local item = held.items[seq];
		item.stanza.attr.to = bare;
		if not offline:append(session.username, nil, item.stanza, item.when, "") then
			module:log("error", "a message to %s not acknowledged could not be kept", bare);
		end
	end
	if #seqs > 0 then
		module:log("info", "%d messages %s had not acknowledged are kept for the next login", #seqs, bare);
	end
end);
