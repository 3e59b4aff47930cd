/*
 * Adapter of the Quellora demo service (the local page the tests serve at quellorademo.localhost):
 * its controls are buttons, and what plays is shown in the page.
 */
adapter.title = 'Quellora Demo';

function element(id) { return document.getElementById(id); }
function click(id) { return function () { element(id).click(); }; }

adapter.controls.playPause = click('play');
adapter.controls.nextSong = click('next');
adapter.controls.previousSong = click('previous');
adapter.controls.likeSong = click('like');
adapter.controls.dislikeSong = click('dislike');

adapter.song = function () {
  var title = element('title');
  if (!title || !title.textContent) return null;
  return {
    title: title.textContent,
    artist: element('artist').textContent,
    album: element('album').textContent,
    artwork: element('cover').getAttribute('src')
  };
};

adapter.playbackState = function () {
  var state = document.body.dataset.state;
  return state === 'playing' ? 1 : state === 'paused' ? 2 : 0;
};

adapter.review = function () {
  var review = document.body.dataset.review;
  return review === 'liked' ? 1 : review === 'disliked' ? 2 : 0;
};
