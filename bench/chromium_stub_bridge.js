// The launcher's script message handler "nimbra" stood in for, so that the built page runs in
// Chromium (bench/page_window.sh's Chromium contender) and reaches the screen the launcher shows:
// the ready screen (a current client, the same patch notes, no launcher update) or, with
// `?setup` in the address, the set-up screen of an empty folder. Loaded before the page's own
// scripts; answers as the launcher does ("+" and the JSON answer), without a progress message.
(() => {
  const setup = location.search.includes('setup');
  const notes = [
    {
      id: 'n3',
      created: '2026-12-10T09:30:00Z',
      title: 'Winter Festival',
      intro: 'Snow falls on Aldmere: the festival runs until January 6.',
      sections: [
        { name: 'New', items: ['The Frostbound Sanctum, a raid for eight players.', 'Festival quests in every capital city.'] },
        { name: 'Changes', items: ['Mount speed in towns raised by 10 %.'] },
        { name: 'Fixes', items: ['The map no longer flickers when zoomed out.', 'Guild chat keeps its history after a reconnect.'] },
      ],
    },
  ];
  const answers = {
    check_launcher_update: null,
    patch_notes: notes,
    game_folder: {
      dir: '/home/player/.local/share/nimbra-launcher',
      hasGame: !setup,
      freeBytes: 50 * 2 ** 30,
      problem: null,
      warning: null,
    },
    client_size: 200000,
    start_update: '1.4.2',
  };
  window.webkit = {
    messageHandlers: {
      nimbra: {
        postMessage(message) {
          const known = Object.prototype.hasOwnProperty.call(answers, message.cmd);
          return Promise.resolve(known ? `+${JSON.stringify(answers[message.cmd])}` : `-No stub for ${message.cmd}`);
        },
      },
    },
  };
})();
