#!/usr/bin/python3
"""A standard XMPP client beside ours for the end-to-end tests (Debian's slixmpp).

Logs in as one person of the company and is then driven by JSON lines on
stdin; it reports on stdout, one JSON object a line:

  {"event": "ready"}                                  logged in, presence sent
  {"event": "failed", "reason": ...}                  could not log in
  {"event": "message", "from", "type", "id", "body"}  a message with a body
  {"event": "stanza", "from", "type", "id", "child"}   any other message (child: its first child's name)
  {"event": "presence", "from", "type", "show", "status"}
  {"event": "done", "seq": n}                          order n sent (for "info": answered)

Orders: {"cmd": "send", "to", "id", "body"} (a chat text that asks for a
receipt and is markable, as common clients send it); {"cmd": "state", "to",
"state"} (a chat state alone); {"cmd": "receipt", "to", "id"}; {"cmd":
"marker", "to", "id", "marker"}; {"cmd": "presence", "show", "status"};
{"cmd": "subscribe", "to"}; {"cmd": "flood", "to", "prefix", "count"} (count
plain chat texts, ids and bodies prefix0, prefix1, ...); {"cmd": "raw", "xml"} (a stanza as written, for what
common clients send besides their usual texts); {"cmd": "info", "to"} (a service-discovery
query: its answer means the addressee has read everything sent before it);
{"cmd": "quit"}. Every order carries "seq".
"""
import argparse
import asyncio
import json
import sys

import slixmpp
from slixmpp.xmlstream import ET
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

RECEIPTS = 'urn:xmpp:receipts'
MARKERS = 'urn:xmpp:chat-markers:0'
CHAT_STATES = 'http://jabber.org/protocol/chatstates'


def emit(**event):
    sys.stdout.write(json.dumps(event, ensure_ascii=False) + '\n')
    sys.stdout.flush()


class Peer(slixmpp.ClientXMPP):
    def __init__(self, args):
        super().__init__(args.jid + '/peer', args.password)
        self.args = args
        self.ca_certs = args.ca
        self.register_plugin('xep_0030')
        self.auto_authorize = True
        self.auto_subscribe = False
        self.add_event_handler('session_start', self.start)
        self.add_event_handler('failed_auth', lambda _: self.fail('authentication'))
        self.add_event_handler('connection_failed', lambda e: self.fail('connection: %s' % e))
        self.add_event_handler('message', self.on_message)
        self.register_handler(Callback('AnyMessage', MatchXPath('{jabber:client}message'), self.on_any_message))
        # slixmpp names an available presence's event by its "show".
        for kind in ('available', 'chat', 'away', 'xa', 'dnd', 'unavailable'):
            self.add_event_handler('presence_' + kind, self.on_presence)
        self.finished = asyncio.get_event_loop().create_future()

    def fail(self, reason):
        emit(event='failed', reason=reason)
        if not self.finished.done():
            self.finished.set_result(1)

    async def start(self, _):
        self.send_presence(pshow=self.args.show or None, pstatus=self.args.status or None)
        emit(event='ready')
        asyncio.ensure_future(self.orders())

    def on_message(self, msg):
        if msg['body']:
            emit(event='message', **{'from': str(msg['from']), 'type': msg['type'], 'id': msg['id'],
                                     'body': msg['body']})

    # slixmpp raises "message" only for a body: the rest is caught here.
    def on_any_message(self, msg):
        if msg.xml.find('{jabber:client}body') is not None:
            return
        children = list(msg.xml)
        child = children[0].tag.split('}')[-1] if children else ''
        emit(event='stanza', **{'from': str(msg['from']), 'type': msg.xml.get('type', ''), 'id': msg['id'],
                                'child': child})

    def on_presence(self, p):
        emit(event='presence', **{'from': str(p['from']), 'type': p.xml.get('type', 'available'),
                                  'show': p['show'], 'status': p['status']})

    def chat(self, to, payload=None):
        msg = self.make_message(mto=to, mtype='chat')
        if payload is not None:
            msg.append(payload)
        return msg

    async def run(self, order):
        cmd = order.get('cmd')
        to = order.get('to', '')
        if cmd == 'send':
            msg = self.chat(to)
            msg['id'] = order['id']
            msg['body'] = order['body']
            msg.append(ET.Element('{%s}request' % RECEIPTS))
            msg.append(ET.Element('{%s}markable' % MARKERS))
            msg.append(ET.Element('{%s}active' % CHAT_STATES))
            msg.send()
        elif cmd == 'state':
            self.chat(to, ET.Element('{%s}%s' % (CHAT_STATES, order['state']))).send()
        elif cmd == 'receipt':
            self.chat(to, ET.Element('{%s}received' % RECEIPTS, {'id': order['id']})).send()
        elif cmd == 'marker':
            self.chat(to, ET.Element('{%s}%s' % (MARKERS, order['marker']), {'id': order['id']})).send()
        elif cmd == 'flood':
            for i in range(int(order['count'])):
                msg = self.chat(to)
                msg['id'] = '%s%d' % (order['prefix'], i)
                msg['body'] = msg['id']
                msg.send()
                if i % 100 == 99:
                    await asyncio.sleep(0)  # let the stream write as it goes
        elif cmd == 'raw':
            self.send_raw(order['xml'])
        elif cmd == 'presence':
            self.send_presence(pshow=order.get('show') or None, pstatus=order.get('status') or None)
        elif cmd == 'subscribe':
            self.send_presence_subscription(pto=to)
        elif cmd == 'info':
            await self['xep_0030'].get_info(jid=to, timeout=30)
        elif cmd == 'quit':
            self.disconnect()
            self.finished.set_result(0)
        emit(event='done', seq=order.get('seq', 0))

    async def orders(self):
        loop = asyncio.get_event_loop()
        reader = asyncio.StreamReader()
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
        while not self.finished.done():
            line = await reader.readline()
            if not line:
                self.disconnect()
                self.finished.set_result(0)
                return
            try:
                await self.run(json.loads(line))
            except Exception as e:  # reported, and the peer goes on
                emit(event='error', reason=repr(e))


def main():
    parser = argparse.ArgumentParser()
    for name in ('--jid', '--password', '--host', '--ca'):
        parser.add_argument(name, required=True)
    parser.add_argument('--port', type=int, required=True)
    parser.add_argument('--show', default='')
    parser.add_argument('--status', default='')
    args = parser.parse_args()
    peer = Peer(args)
    peer.connect(address=(args.host, args.port))
    loop = asyncio.get_event_loop()
    sys.exit(loop.run_until_complete(peer.finished))


if __name__ == '__main__':
    main()
