-- The company's server takes presence type='available'; prosody refuses it.
local function normalise(event)
	if event.stanza.attr.type == "available" then event.stanza.attr.type = nil; end
end
module:hook("pre-presence/bare", normalise, 1000);
module:hook("pre-presence/full", normalise, 1000);
module:hook("pre-presence/host", normalise, 1000);
